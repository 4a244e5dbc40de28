#include "engine/caller_session.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "engine/call_edges.h"
#include "engine/name_position.h"
#include "engine/regular_file.h"
#include "engine/script_files.h"
#include "engine/symbol_ranking.h"

namespace engine {

namespace {

// How long a server whose output ended is waited for, to say how it ended.
constexpr std::chrono::milliseconds START_FAILURE_WAIT{500};

bool offers_call_hierarchy(const json::Value& capabilities) {
  auto it = capabilities.find("callHierarchyProvider");
  return it != capabilities.end() && !it->is_null() && *it != false;
}

// True when `symbols` hold a callable one spelled as `query`.
bool has_callable_named(const std::vector<SymbolInfo>& symbols, const std::string& query) {
  return std::any_of(symbols.begin(), symbols.end(), [&](const SymbolInfo& symbol) {
    return symbol.name == query && is_callable_kind(symbol.kind);
  });
}

// Counts `path` as open for the query: true when its document must be sent, false when it
// is open already (reached again through a link, or carried over unchanged from an earlier
// query on a kept server).
bool counts_as_opened(CallerSession& session, const std::string& path) {
  if (!session.opened.insert(path).second) return false;
  return session.carried.erase(path) == 0;
}

Result<Done> open_in_session(CallerSession& session, const std::string& path,
                             std::string_view text) {
  if (!counts_as_opened(session, path)) return Done{};
  return open_document(session.client, session.server, path, std::string(text));
}

// Some servers answer "workspace/symbol" from the project of the document used last only:
// each open document is made the last used, by a question about it, and the server asked
// in turn; the answers are added to `symbols`. Every document, not one per configuration
// folder: a file below a folder's configuration that the configuration does not include
// (a test beside the sources) is in a project of its own.
Result<Done> ask_each_project(CallerSession& session, const std::string& query,
                              std::vector<SymbolInfo>& symbols) {
  if (session.opened.size() < 2) return Done{};
  // The TypeScript server now and then answers a project it has just loaded with nothing:
  // a round that finds no callable symbol is asked once more.
  for (int round = 0; round < 2 && !has_callable_named(symbols, query); ++round) {
    std::size_t asked = 0;
    for (const std::string& path : session.opened) {
      if (++asked > PROJECT_SYMBOL_QUERIES) break;
      Result<json::Value> used = session.client.request(
          "textDocument/foldingRange", {{"textDocument", {{"uri", file_uri(path)}}}});
      if (!used) return used.error();
      Result<std::vector<SymbolInfo>> more = query_workspace_symbols(session.client, query);
      if (!more) return more.error();
      for (SymbolInfo& symbol : *more) {
        bool known_symbol = std::any_of(symbols.begin(), symbols.end(), [&](const SymbolInfo& s) {
          return s.uri == symbol.uri && s.line == symbol.line && s.character == symbol.character;
        });
        if (!known_symbol) symbols.push_back(std::move(symbol));
      }
    }
  }
  return Done{};
}

// Where a file declares, imports or binds `name`: a function, class or type head, a
// definition with a body (a method, a C or C++ function, with a return type, qualifiers or
// a throws clause before the body), an import or export list, a CommonJS destructuring, an
// assignment or a property. Loose on purpose: a file it takes for a
// binding is only opened early.
std::string binding_pattern(const std::string& name) {
  std::string n = RE2::QuoteMeta(name);
  return "\\b(?:function\\*?|class|def|interface|enum|type|struct)\\s+" + n + "\\b" +
         "|\\bimport\\b[^;()=\\n]*\\b" + n + "\\b" +
         "|\\bimport\\s*(?:type\\s*)?[{(][^})]*\\b" + n + "\\b" +
         "|\\bexport\\s+default\\s+" + n + "\\b" +
         "|\\bexport\\s*\\{[^}]*\\b" + n + "\\b" +
         "|\\{[^{}]*\\b" + n + "\\b[^{}]*\\}\\s*=\\s*require\\b" +
         "|\\b" + n + "\\s*[:=](?:[^=]|$)" +
         "|\\b" + n + "\\s*(?:<[^<>;{}()]*>)?\\s*\\([^()]*\\)[^;{}()=]*\\{";
}

// A server whose output ends before it answers "initialize" could not start (a missing
// interpreter, a broken installation): that is no timeout.
Error start_failure(CallerSession& session, const Error& error) {
  if (error.kind != ErrorKind::server_timeout) return error;
  std::string how = session.client.ended_how(START_FAILURE_WAIT);
  if (how.empty()) return error;
  return Error{"LSP_UNAVAILABLE: " + std::string(session.server.program) +
                   " " + std::string(ENDED_AT_START_TEXT) + ": it " + how +
                   " (install it as the README's set-up says: " +
                   std::string(session.server.install_hint) + ")",
               ErrorKind::server_unavailable};
}

}  // namespace

std::string project_folder(const LanguageServer& server, const std::string& path,
                           std::map<std::string, std::string>& known) {
  std::vector<std::string> asked;
  std::string folder = path;
  std::string found;
  while (true) {
    auto slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    folder.resize(slash);
    if (auto it = known.find(folder); it != known.end()) {
      found = it->second;
      break;
    }
    asked.push_back(folder);
    bool configured = std::any_of(server.configuration_files.begin(), server.configuration_files.end(),
                                  [&](std::string_view name) {
                                    struct stat st;
                                    return name.find('*') == std::string_view::npos &&
                                           ::stat((folder + "/" + std::string(name)).c_str(), &st) == 0;
                                  });
    if (configured) {
      found = folder;
      break;
    }
  }
  for (const std::string& folder_asked : asked) known[folder_asked] = found;
  return found;
}

Result<Done> open_files_mentioning(CallerSession& session, const std::string& root,
                                   const std::vector<std::string>& names) {
  Result<Done> outcome = Done{};
  for_each_file_matching_any(session.server, root, names, [&](const std::string& path,
                                                              std::string_view text) {
    outcome = open_in_session(session, canonical_or_given(path), text);
    return bool(outcome);
  });
  return outcome;
}

Result<Done> open_files_for_callers(CallerSession& session, const SymbolInfo& symbol) {
  const bool after_a_dot_only =
      session.server.methods_need_a_receiver && symbol.kind == SYMBOL_KIND_METHOD;
  for (const auto& [path, after_a_dot] : session.mentioning) {
    if (after_a_dot_only && !after_a_dot) continue;
    if (Result<Done> ok = open_once(session, path); !ok) return ok;
  }
  return Done{};
}

Result<Done> open_once(CallerSession& session, const std::string& path) {
  if (!counts_as_opened(session, path)) return Done{};
  Result<std::string> text = read_file_bytes(path);
  if (!text) return Done{};
  return open_document(session.client, session.server, path, std::move(*text));
}

Result<CallerSession> open_caller_session(const LanguageServer& server, const std::string& root, const std::string& query,
                                          const std::string& first_file,
                                          const ServerLaunch& launch, bool needs_call_hierarchy) {
  Result<LspClient> started = start_language_server(server, root, launch);
  if (!started) return started.error();
  CallerSession session{server, std::move(started.value()), {}, {}, {}};
  Result<json::Value> capabilities =
      initialize_session(session.client, server, root, needs_call_hierarchy);
  if (!capabilities) {
    if (needs_call_hierarchy) return start_failure(session, capabilities.error());
    return capabilities.error();
  }
  if (needs_call_hierarchy && !offers_call_hierarchy(*capabilities)) {
    return Error{std::string(NO_CALL_HIERARCHY_TEXT), ErrorKind::no_call_hierarchy};
  }
  if (Result<Done> ok = open_query_files(session, root, query, first_file); !ok) {
    return ok.error();
  }
  return session;
}

Result<Done> open_query_files(CallerSession& session, const std::string& root,
                              const std::string& query, const std::string& first_file) {
  // The server knows only the projects of open documents. The symbol is chosen among the
  // projects of the files that declare, import or bind the query (without one, of the first
  // script file): a common word mentioned in thousands of files must not load every
  // project of a large tree only to find that nothing declares it. The files that merely
  // mention it follow once a symbol is chosen (open_files_for_callers).
  RE2 binding(binding_pattern(query));
  const std::string member = "." + query;
  session.mentioning.clear();
  Result<Done> outcome = Done{};
  for_each_matching_file(session.server, root, query, [&](const std::string& path,
                                                          std::string_view text) {
    if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), binding)) {
      session.mentioning.emplace_back(canonical_or_given(path),
                                      text.find(member) != std::string_view::npos);
      return true;
    }
    outcome = open_in_session(session, canonical_or_given(path), text);
    return bool(outcome);
  });
  if (!outcome) return outcome;
  if (session.opened.empty()) return open_once(session, canonical_or_given(first_file));
  return Done{};
}

Result<std::optional<SymbolInfo>> choose_symbol(CallerSession& session, const std::string& query) {
  Result<std::vector<SymbolInfo>> symbols = query_workspace_symbols(session.client, query);
  if (!symbols) return symbols.error();
  if (!has_callable_named(*symbols, query)) {
    if (Result<Done> ok = ask_each_project(session, query, *symbols); !ok) return ok.error();
  }
  std::optional<SymbolInfo> best = best_symbol(*symbols, query);
  if (!best) return std::optional<SymbolInfo>();
  std::string symbol_file = uri_to_path(best->uri);
  if (Result<Done> ok = open_once(session, symbol_file); !ok) return ok.error();
  if (!is_callable_kind(best->kind)) {
    // A variable may be an import, a re-export or a destructured binding of the function
    // asked about: its callers are the definition's.
    auto [line, character] = name_position(symbol_file, best->line, best->character, best->name);
    Result<std::optional<ReferenceLocation>> definition =
        query_definition(session.client, best->uri, line, character);
    if (!definition) return definition.error();
    if (*definition && ((*definition)->uri != best->uri || (*definition)->line != line)) {
      if (Result<Done> ok = open_once(session, uri_to_path((*definition)->uri)); !ok) {
        return ok.error();
      }
      best->uri = (*definition)->uri;
      best->line = (*definition)->line;
      best->character = (*definition)->character;
    }
  }
  return best;
}

Result<Done> close_carried_documents(CallerSession& session) {
  for (const std::string& path : session.carried) {
    Result<Done> closed = session.client.notify(
        "textDocument/didClose", {{"textDocument", {{"uri", file_uri(path)}}}});
    if (!closed) return closed;
  }
  session.carried.clear();
  return Done{};
}

CallGraph empty_graph(std::string symbol, uint64_t depth, std::string_view provider,
                      bool truncated) {
  return CallGraph{std::move(symbol), depth, std::string(provider), {}, truncated};
}

}  // namespace engine
