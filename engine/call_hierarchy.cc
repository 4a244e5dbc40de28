#include "engine/call_hierarchy.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/call_edges.h"
#include "engine/caller_session.h"
#include "engine/edge_list.h"
#include "engine/import_aliases.h"
#include "engine/name_position.h"
#include "engine/regular_file.h"
#include "engine/script_files.h"
#include "engine/warm_servers.h"
#include "json/json_writer.h"

namespace engine {

namespace {

// What identifies an item once met: its document and the position of its name.
std::string item_identity(const json::Value& item) {
  json::Value identity = json::Value::object();
  for (const char* key : {"uri", "name", "selectionRange"}) {
    auto it = item.find(key);
    if (it != item.end()) identity[key] = *it;
  }
  return json::write_compact(identity);
}

struct Callee {
  json::Value item;
  std::string name;
};

// What the walk learnt of the tree's projects and documents, asked once each.
struct ProjectKnowledge {
  bool several = false;  // the open documents belong to more than one project
  std::size_t opened_seen = 0;  // documents open when `several` was last looked at
  std::map<std::string, std::string> folders;                 // for project_folder()
  std::map<std::string, std::vector<DocumentSymbol>> symbols;  // by document
  std::map<std::string, std::vector<OutgoingCall>> outgoing;   // by item identity
};

// What a call-hierarchy walk has found so far.
struct HierarchyWalk {
  std::vector<CallEdge> edges;
  EdgeKeys seen;
  std::set<std::string> met;  // items asked about, or queued to be
  std::vector<Callee> level;  // the items to ask about next
  std::map<std::string, uint64_t> unresolved;  // by the name of an item asked about
  ProjectKnowledge projects;
};

// Where an item's name starts: its document and the start of its "selectionRange".
struct NameStart {
  std::string uri;
  uint64_t line = 0;
  uint64_t character = 0;
};

std::optional<NameStart> item_name(const json::Value& item) {
  NameStart at;
  if (auto it = item.find("uri"); it != item.end() && it->is_string()) at.uri = it->get<std::string>();
  const json::Value* start = nullptr;
  if (auto range = item.find("selectionRange"); range != item.end() && range->is_object()) {
    if (auto it = range->find("start"); it != range->end() && it->is_object()) start = &*it;
  }
  if (at.uri.empty() || !start) return std::nullopt;
  auto number = [&](const char* key) -> uint64_t {
    auto it = start->find(key);
    return it != start->end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
  };
  at.line = number("line");
  at.character = number("character");
  return at;
}

// Keeps the count of unresolved calls that the server gives in `item`'s "data" for its name.
void note_unresolved(const Callee& callee, HierarchyWalk& walk) {
  auto data = callee.item.find("data");
  if (data == callee.item.end() || !data->is_object()) return;
  auto count = data->find("unresolved");
  if (count != data->end() && count->is_number_unsigned()) {
    walk.unresolved.emplace(callee.name, count->get<uint64_t>());
  }
}

// `graph` with the sum of the unresolved calls met, for a server that counts them.
CallGraph with_unresolved(const LanguageServer& server, CallGraph graph,
                          const HierarchyWalk& walk) {
  if (!server.counts_unresolved) return graph;
  uint64_t sum = 0;
  for (const auto& [name, count] : walk.unresolved) sum += count;
  graph.unresolved = sum;
  return graph;
}

// True when `call` comes from the top level of a file rather than from a function: an item
// of a file's or module's kind, without a name, or named after its own file (as a server
// names the top level of a CommonJS file).
bool is_whole_file(const IncomingCall& call) {
  if (call.kind == SYMBOL_KIND_FILE || call.kind == SYMBOL_KIND_MODULE || call.name.empty()) {
    return true;
  }
  std::string path = uri_to_path(call.uri);
  auto slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) == call.name;
}

// Adds an edge at `level` for each site of `call`, a call of `callee`. False when a new
// edge would pass CALL_HIERARCHY_MAX_EDGES: that one and the sites after it are left out.
bool add_call_sites(const std::string& root, const IncomingCall& call, const std::string& callee,
                    uint64_t level, HierarchyWalk& walk) {
  std::string caller = is_whole_file(call) ? std::string(MODULE_CALLER) : call.name;
  std::string file = relative_to_root(root, uri_to_path(call.uri));
  for (uint64_t call_line : call.lines) {
    if (!add_edge(walk.edges, walk.seen, CallEdge{caller, callee, file, call_line + 1, level},
                  CALL_HIERARCHY_MAX_EDGES)) {
      return false;
    }
  }
  return true;
}

// The items to ask about for the caller `from`: those the server prepares at the caller's
// name (its "selectionRange"), as the queried symbol itself is asked. The item an incoming
// call names is not always the one its name prepares: for a function with overloads it is
// one signature, whose own callers are only those resolved to it. `from` itself when the
// position prepares nothing.
Result<std::vector<json::Value>> items_at_name(CallerSession& session, const json::Value& from) {
  std::vector<json::Value> items;
  if (std::optional<NameStart> at = item_name(from)) {
    if (Result<Done> ok = open_once(session, uri_to_path(at->uri)); !ok) return ok.error();
    Result<std::vector<json::Value>> prepared =
        prepare_call_hierarchy(session.client, at->uri, at->line, at->character);
    if (!prepared) return prepared.error();
    items = std::move(*prepared);
  }
  if (items.empty()) items.push_back(from);
  return items;
}

// The symbols of `symbols` whose range holds the position, outermost first, onto `chain`.
void symbols_around(const std::vector<DocumentSymbol>& symbols, uint64_t line,
                    uint64_t character, std::vector<const DocumentSymbol*>& chain) {
  for (const DocumentSymbol& symbol : symbols) {
    if (range_holds(symbol.range, line, character)) {
      chain.push_back(&symbol);
      symbols_around(symbol.children, line, character, chain);
      return;
    }
  }
}

// True when the 0-based line `line` of the file `path` calls `name`: the name followed,
// past blanks, by "(" or "?.(".
bool line_calls(const std::string& path, uint64_t line, const std::string& name) {
  Result<std::string> text = read_file_bytes(path);
  if (!text || name.empty()) return false;
  std::size_t begin = 0;
  for (uint64_t n = 0; n < line; ++n) {
    begin = text->find('\n', begin);
    if (begin == std::string::npos) return false;
    ++begin;
  }
  std::string_view rest(*text);
  rest = rest.substr(begin, std::min(rest.find('\n', begin), rest.size()) - begin);
  for (std::size_t at = rest.find(name); at != std::string_view::npos;
       at = rest.find(name, at + 1)) {
    std::string_view after = rest.substr(at + name.size());
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
    if (after.substr(0, 1) == "(" || after.substr(0, 3) == "?.(") return true;
  }
  return false;
}

// The caller of the call of `callee` (whose name starts at `called`) at `site`, a reference
// the server's incoming calls did not report: the innermost function around it whose
// outgoing calls, as the server gives them, call `callee` at that position; the top level of the file when no function is
// around it and its line calls the name; none when the reference is no call (an import, a
// type, a use as a value).
Result<std::optional<IncomingCall>> caller_at(CallerSession& session, const ReferenceLocation& site,
                                              const Callee& callee, const NameStart& called,
                                              ProjectKnowledge& known) {
  std::string path = uri_to_path(site.uri);
  if (Result<Done> ok = open_once(session, canonical_or_given(path)); !ok) return ok.error();
  auto listed = known.symbols.find(site.uri);
  if (listed == known.symbols.end()) {
    Result<std::vector<DocumentSymbol>> symbols = document_symbols(session.client, site.uri);
    if (!symbols) return symbols.error();
    listed = known.symbols.emplace(site.uri, std::move(*symbols)).first;
  }
  std::vector<const DocumentSymbol*> chain;
  symbols_around(listed->second, site.line, site.character, chain);
  bool in_function = false;
  for (auto symbol = chain.rbegin(); symbol != chain.rend(); ++symbol) {
    Result<std::vector<json::Value>> items =
        prepare_call_hierarchy(session.client, site.uri, (*symbol)->selection.start_line,
                               (*symbol)->selection.start_character);
    if (!items) return items.error();
    for (json::Value& item : *items) {
      in_function = true;
      std::string identity = item_identity(item);
      auto calls = known.outgoing.find(identity);
      if (calls == known.outgoing.end()) {
        Result<std::vector<OutgoingCall>> asked = outgoing_calls(session.client, item);
        if (!asked) return asked.error();
        calls = known.outgoing.emplace(identity, std::move(*asked)).first;
      }
      for (const OutgoingCall& call : calls->second) {
        std::optional<NameStart> to = item_name(call.to);
        if (!to || to->uri != called.uri || to->line != called.line ||
            to->character != called.character) {
          continue;
        }
        for (const TextRange& range : call.ranges) {
          if (!range_holds(range, site.line, site.character)) continue;
          IncomingCall caller;
          caller.name = item.value("name", std::string());
          caller.uri = item.value("uri", site.uri);
          caller.kind = item.value("kind", uint64_t{0});
          caller.lines = {site.line};
          caller.from = std::move(item);
          return std::optional<IncomingCall>(std::move(caller));
        }
      }
    }
  }
  if (in_function || !line_calls(path, site.line, callee.name)) {
    return std::optional<IncomingCall>();
  }
  IncomingCall top;
  top.from = {{"uri", site.uri}};
  top.uri = site.uri;
  top.kind = SYMBOL_KIND_FILE;
  top.lines = {site.line};
  return std::optional<IncomingCall>(std::move(top));
}

// True when the open documents belong to more than one project; looked at again only when
// documents were opened since.
bool several_projects(CallerSession& session, ProjectKnowledge& known) {
  if (known.several || known.opened_seen == session.opened.size()) return known.several;
  known.opened_seen = session.opened.size();
  std::set<std::string> folders;
  for (const std::string& path : session.opened) {
    folders.insert(project_folder(session.server, path, known.folders));
    if (folders.size() > 1) return known.several = true;
  }
  return false;
}

// A server whose incoming calls come from the callee's project only: the calls of `callee`
// from other projects (by their nearest configuration file), found among its references
// and placed by caller_at(), added to `calls`. Nothing when the open documents are of one
// project.
Result<Done> add_other_projects_calls(CallerSession& session, const Callee& callee,
                                      ProjectKnowledge& known, std::vector<IncomingCall>& calls) {
  if (!session.server.incoming_calls_per_project || !several_projects(session, known)) {
    return Done{};
  }
  std::optional<NameStart> at = item_name(callee.item);
  if (!at) return Done{};
  const std::string home = project_folder(session.server, uri_to_path(at->uri), known.folders);
  Result<std::vector<ReferenceLocation>> references =
      query_references(session.client, at->uri, at->line, at->character);
  if (!references) return references.error();
  std::set<std::pair<std::string, uint64_t>> covered;
  for (const IncomingCall& call : calls) {
    for (uint64_t line : call.lines) covered.emplace(call.uri, line);
  }
  for (const ReferenceLocation& site : *references) {
    if (project_folder(session.server, uri_to_path(site.uri), known.folders) == home) continue;
    if (!covered.emplace(site.uri, site.line).second) continue;
    Result<std::optional<IncomingCall>> caller = caller_at(session, site, callee, *at, known);
    if (!caller) return caller.error();
    if (!*caller) continue;
    std::string identity = item_identity((*caller)->from);
    auto same = std::find_if(calls.begin(), calls.end(), [&](const IncomingCall& call) {
      return item_identity(call.from) == identity;
    });
    if (same != calls.end()) {
      same->lines.push_back(site.line);
    } else {
      calls.push_back(std::move(**caller));
    }
  }
  return Done{};
}

// Who calls `callee`: the server's incoming calls (through import renamings), and for a
// server that searches only the callee's project, the calls from the others.
Result<std::vector<IncomingCall>> callers_of(CallerSession& session, const Callee& callee,
                                             ProjectKnowledge& known) {
  Result<std::vector<IncomingCall>> calls =
      incoming_calls_through_aliases(session.client, session.server, callee.item);
  if (!calls) return calls.error();
  if (Result<Done> ok = add_other_projects_calls(session, callee, known, *calls); !ok) {
    return ok.error();
  }
  return calls;
}


// Queues the items of `from` not met before on `next`.
Result<Done> queue_caller(CallerSession& session, const IncomingCall& call, HierarchyWalk& walk,
                          std::vector<Callee>& next) {
  if (is_whole_file(call)) return Done{};
  std::string from = item_identity(call.from);
  if (!walk.met.insert(from).second) return Done{};
  Result<std::vector<json::Value>> items = items_at_name(session, call.from);
  if (!items) return items.error();
  for (json::Value& item : *items) {
    std::string identity = item_identity(item);
    if (identity == from || walk.met.insert(identity).second) {
      next.push_back({std::move(item), call.name});
    }
  }
  return Done{};
}

// The server finds callers only in the projects of open documents: before the callers of a
// level are asked about, the files that mention their names are opened, as the files that
// mention the query are before the first level.
Result<Done> open_callers_files(CallerSession& session, const std::string& root,
                                const std::vector<Callee>& level) {
  std::set<std::string> names;
  for (const Callee& callee : level) {
    if (!callee.name.empty()) names.insert(callee.name);
  }
  if (names.empty()) return Done{};
  return open_files_mentioning(session, root, {names.begin(), names.end()});
}

// Asks who calls the items of `walk.level`, level by level for at most `levels` levels, and
// adds an edge per call site; a caller not met before is asked about on the next level.
// True when CALL_HIERARCHY_MAX_EDGES cut the walk short; otherwise `walk.level` ends as the
// callers found on the last level, not asked about.
Result<bool> follow_callers(CallerSession& session, const std::string& root, uint64_t levels,
                            HierarchyWalk& walk) {
  for (uint64_t n = 1; n <= levels && !walk.level.empty(); ++n) {
    if (n > 1) {
      if (Result<Done> ok = open_callers_files(session, root, walk.level); !ok) return ok.error();
    }
    std::vector<Callee> next;
    for (const Callee& callee : walk.level) {
      note_unresolved(callee, walk);
      Result<std::vector<IncomingCall>> calls = callers_of(session, callee, walk.projects);
      if (!calls) return calls.error();
      for (IncomingCall& call : *calls) {
        if (!add_call_sites(root, call, callee.name, n, walk)) return true;
        if (Result<Done> ok = queue_caller(session, call, walk, next); !ok) return ok.error();
      }
    }
    walk.level = std::move(next);
  }
  return false;
}

// True when an item of `walk.level` has callers.
// The server's incoming calls are asked first, for all of them: the other projects' calls
// only when none has any.
Result<bool> any_has_callers(CallerSession& session, HierarchyWalk& walk) {
  for (const Callee& callee : walk.level) {
    Result<std::vector<IncomingCall>> calls =
        incoming_calls_through_aliases(session.client, session.server, callee.item);
    if (!calls) return calls.error();
    if (!calls->empty()) return true;
  }
  for (const Callee& callee : walk.level) {
    std::vector<IncomingCall> calls;
    if (Result<Done> ok = add_other_projects_calls(session, callee, walk.projects, calls); !ok) {
      return ok.error();
    }
    if (!calls.empty()) return true;
  }
  return false;
}

// For an answer without callers: the declaration at `uri` and `line` (0-based) with the
// count of the files other than its own that would be opened for `query`, that is that
// contain its text; none when no other file does.
std::optional<UncalledDeclaration> uncalled_declaration(const LanguageServer& server,
                                                        const std::string& root,
                                                        const std::string& query,
                                                        const std::string& uri, uint64_t line) {
  std::string declaration = canonical_or_given(uri_to_path(uri));
  uint64_t others = 0;
  for_each_matching_file(server, root, query, [&](const std::string& path, std::string_view) {
    if (canonical_or_given(path) != declaration) ++others;
    return true;
  });
  if (others == 0) return std::nullopt;
  return UncalledDeclaration{relative_to_root(root, declaration), line + 1, others};
}

Result<CallGraph> walk_callers(const LanguageServer& server, const std::string& root,
                               const std::string& query, uint64_t depth, CallerSession& session);

// The TypeScript server turns off its language service for a configured project whose
// JavaScript files pass its size limit (20 MB), and from then on answers every question
// about the project's files with "No Project": a failure that says why, not the server's
// stack.
Error explained(const LanguageServer& server, Error error) {
  if (server.language == "typescript" && error.text.rfind("LSP_INTERNAL: ", 0) == 0 &&
      error.text.find("No Project.") != std::string::npos) {
    error.text =
        "LSP_INTERNAL: the TypeScript server turned off its language service for the project "
        "of the files that mention the symbol: its JavaScript files pass the server's 20 MB "
        "limit (\"disableSizeLimit\": true in the compilerOptions of its tsconfig.json or "
        "jsconfig.json lifts it)";
  }
  return error;
}

}  // namespace

Result<CallGraph> lsp_call_hierarchy(const LanguageServer& server, const std::string& root, const std::string& query,
                                     uint64_t depth, const ServerLaunch& launch) {
  std::optional<std::string> first_file = first_script_file(server, root);
  if (!first_file) {
    return with_unresolved(server, empty_graph(query, depth, server.hierarchy_provider, false),
                           HierarchyWalk{});
  }
  Result<std::unique_ptr<WarmSession>> warm =
      take_warm_session(server, root, query, *first_file, launch);
  if (!warm) return warm.error();
  Result<CallGraph> graph = walk_callers(server, root, query, depth, (*warm)->session);
  if (!graph) return explained(server, graph.error());
  // A server that failed is not kept: its stream may be anywhere.
  keep_warm_session(server, root, launch, std::move(*warm));
  return graph;
}

namespace {

Result<CallGraph> walk_callers(const LanguageServer& server, const std::string& root,
                               const std::string& query, uint64_t depth,
                               CallerSession& session_ref) {
  CallerSession* session = &session_ref;
  Result<std::optional<SymbolInfo>> best = choose_symbol(*session, query);
  if (!best) return best.error();
  if (!*best) {
    return with_unresolved(server, empty_graph(query, depth, server.hierarchy_provider, false),
                           HierarchyWalk{});
  }
  const SymbolInfo& symbol = **best;
  if (Result<Done> ok = open_files_for_callers(*session, symbol); !ok) {
    return ok.error();
  }

  auto [line, character] =
      name_position(uri_to_path(symbol.uri), symbol.line, symbol.character, symbol.name);
  Result<std::vector<json::Value>> prepared =
      prepare_call_hierarchy(session->client, symbol.uri, line, character);
  if (!prepared) return prepared.error();
  if (prepared->empty()) {
    // A re-export ("export { f } from ...") is listed like the function it names and has
    // no call hierarchy of its own: ask at the definition it leads to.
    Result<std::optional<ReferenceLocation>> definition =
        query_definition(session->client, symbol.uri, line, character);
    if (!definition) return definition.error();
    if (*definition && ((*definition)->uri != symbol.uri || (*definition)->line != line)) {
      std::string path = uri_to_path((*definition)->uri);
      if (Result<Done> ok = open_once(*session, path); !ok) return ok.error();
      prepared = prepare_call_hierarchy(session->client, (*definition)->uri, (*definition)->line,
                                        (*definition)->character);
      if (!prepared) return prepared.error();
    }
  }

  const uint64_t levels = std::clamp<uint64_t>(depth, 1, CALL_HIERARCHY_MAX_LEVELS);
  HierarchyWalk walk;
  for (json::Value& item : *prepared) {
    if (walk.met.insert(item_identity(item)).second) {
      walk.level.push_back({std::move(item), symbol.name});
    }
  }
  Result<bool> cut = follow_callers(*session, root, levels, walk);
  if (!cut) return cut.error();
  bool truncated = *cut;
  if (!truncated) {
    // Past the last level: truncated only when a function not asked about has callers.
    if (Result<Done> ok = open_callers_files(*session, root, walk.level); !ok) return ok.error();
    Result<bool> deeper = any_has_callers(*session, walk);
    if (!deeper) return deeper.error();
    truncated = *deeper;
  }
  sort_edges(walk.edges);
  CallGraph graph{symbol.name, depth, std::string(server.hierarchy_provider),
                  std::move(walk.edges), truncated};
  if (graph.calls.empty()) {
    graph.uncalled = uncalled_declaration(server, root, query, symbol.uri, line);
  }
  return with_unresolved(server, std::move(graph), walk);
}

}  // namespace

}  // namespace engine
