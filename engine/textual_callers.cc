#include "engine/textual_callers.h"

#include <optional>
#include <utility>
#include <vector>

#include "engine/call_edges.h"
#include "engine/caller_session.h"
#include "engine/edge_list.h"
#include "engine/script_files.h"

namespace engine {

Result<CallGraph> lsp_call_graph(const LanguageServer& server, const std::string& root, const std::string& query, uint64_t depth,
                                 const ServerLaunch& launch) {
  bool truncated = depth > 1;
  std::optional<std::string> first_file = first_script_file(server, root);
  if (!first_file) return empty_graph(query, depth, server.textual_provider, truncated);
  Result<CallerSession> session = open_caller_session(server, root, query, *first_file, launch, false);
  if (!session) return session.error();
  Result<std::optional<SymbolInfo>> best = choose_symbol(*session, query);
  if (!best) return best.error();
  if (!*best) return empty_graph(query, depth, server.textual_provider, truncated);
  const SymbolInfo& symbol = **best;

  Result<std::vector<ReferenceLocation>> references =
      query_references(session->client, symbol.uri, symbol.line, symbol.character);
  if (!references) return references.error();
  std::vector<CallEdge> edges;
  EdgeKeys seen;
  for (const ReferenceLocation& reference : *references) {
    add_edge(edges, seen, call_edge_from_reference(root, reference, symbol.name));
  }
  sort_edges(edges);
  return CallGraph{symbol.name, depth, std::string(server.textual_provider), std::move(edges),
                   truncated};
}

}  // namespace engine
