#include "engine/caller_session.h"

#include <utility>
#include <vector>

#include "engine/call_edges.h"
#include "engine/regular_file.h"
#include "engine/script_files.h"
#include "engine/symbol_ranking.h"

namespace engine {

namespace {

bool offers_call_hierarchy(const json::Value& capabilities) {
  auto it = capabilities.find("callHierarchyProvider");
  return it != capabilities.end() && !it->is_null() && *it != false;
}

}  // namespace

Result<Done> open_files_mentioning(CallerSession& session, const std::string& root,
                                   const std::vector<std::string>& names) {
  Result<Done> outcome = Done{};
  for_each_file_matching_any(session.server, root, names, [&](const std::string& path,
                                                              std::string_view text) {
    std::string canonical = canonical_or_given(path);
    if (!session.opened.insert(canonical).second) return true;  // reached again through a link
    outcome = open_document(session.client, session.server, canonical, std::string(text));
    return bool(outcome);
  });
  return outcome;
}

Result<Done> open_once(CallerSession& session, const std::string& path) {
  if (!session.opened.insert(path).second) return Done{};
  Result<std::string> text = read_file_bytes(path);
  if (!text) return Done{};
  return open_document(session.client, session.server, path, std::move(*text));
}

Result<CallerSession> open_caller_session(const LanguageServer& server, const std::string& root, const std::string& query,
                                          const std::string& first_file,
                                          const ServerLaunch& launch, bool needs_call_hierarchy) {
  Result<LspClient> started = start_language_server(server, root, launch);
  if (!started) return started.error();
  CallerSession session{server, std::move(started.value()), {}};
  Result<json::Value> capabilities =
      initialize_session(session.client, server, root, needs_call_hierarchy);
  if (!capabilities) return capabilities.error();
  if (needs_call_hierarchy && !offers_call_hierarchy(*capabilities)) {
    return Error{std::string(NO_CALL_HIERARCHY_TEXT), ErrorKind::no_call_hierarchy};
  }
  // The server knows only the projects of open documents: the files that mention the query
  // bring in every project that may hold a caller; without one, the first script file.
  if (Result<Done> ok = open_files_mentioning(session, root, {query}); !ok) {
    return ok.error();
  }
  if (session.opened.empty()) {
    if (Result<Done> ok = open_once(session, canonical_or_given(first_file)); !ok) {
      return ok.error();
    }
  }
  return session;
}

Result<std::optional<SymbolInfo>> choose_symbol(CallerSession& session, const std::string& query) {
  Result<std::vector<SymbolInfo>> symbols = query_workspace_symbols(session.client, query);
  if (!symbols) return symbols.error();
  std::optional<SymbolInfo> best = best_symbol(*symbols, query);
  if (!best) return std::optional<SymbolInfo>();
  std::string symbol_file = uri_to_path(best->uri);
  if (Result<Done> ok = open_once(session, symbol_file); !ok) return ok.error();
  return best;
}

CallGraph empty_graph(std::string symbol, uint64_t depth, std::string_view provider,
                      bool truncated) {
  return CallGraph{std::move(symbol), depth, std::string(provider), {}, truncated};
}

}  // namespace engine
