#include "engine/call_graph.h"

#include <optional>
#include <string_view>

#include "engine/call_graph_cache.h"
#include "engine/call_hierarchy.h"
#include "engine/caller_session.h"
#include "engine/computation_gate.h"
#include "engine/project_fingerprint.h"
#include "engine/textual_callers.h"

namespace engine {

Result<CallGraph> call_graph_with(const LanguageServer& server, const std::string& root,
                                  const std::string& symbol, uint64_t depth,
                                  const ServerLaunch& launch, CallGraphMode mode) {
  std::string_view trimmed = is_valid_utf8(symbol) ? trim_white_space(symbol) : symbol;
  bool textual = mode == CallGraphMode::textual;
  if (trimmed.empty()) {
    return empty_graph("", depth, textual ? server.textual_provider : server.hierarchy_provider,
                       false);
  }
  std::string query(trimmed);
  Fingerprint fingerprint = current_fingerprint(server, root);
  std::string key = root + "|" + query + "|" + std::to_string(depth);
  if (!textual) key += "|call_hierarchy";
  key += '|';
  key += server.language;
  if (std::optional<CallGraph> cached = call_graph_cache().find(key, fingerprint)) return *cached;
  GateTurn turn(key);
  // Another computation of this query may have stored its graph since the look above, and
  // the tree may have changed while this one waited for its turn.
  if (turn.waited()) fingerprint = current_fingerprint(server, root);
  if (std::optional<CallGraph> cached = call_graph_cache().find(key, fingerprint)) return *cached;
  Result<CallGraph> graph = textual ? lsp_call_graph(server, root, query, depth, launch)
                                    : lsp_call_hierarchy(server, root, query, depth, launch);
  if (!graph) return graph;
  call_graph_cache().store(key, fingerprint, *graph);
  return graph;
}

Result<CallGraph> call_graph(const std::string& root, std::string_view language,
                             const std::string& symbol, uint64_t depth, CallGraphMode mode) {
  const LanguageServer* server = find_language_server(language, mode);
  if (!server) return Error{"no language server for " + std::string(language)};
  return call_graph_with(*server, root, symbol, depth, service_launch(), mode);
}

}  // namespace engine
