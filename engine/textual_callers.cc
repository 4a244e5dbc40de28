/*
 * Builds a one-level call graph by choosing a symbol, asking the server for its references and
 * turning these into caller edges. The steps run in a fixed order on one session: the files are
 * opened before the references are queried, at the position choose_symbol gave. A failing step
 * returns its error at once, while a tree without a file for the server, or a query without a
 * symbol, gives an empty graph.
 */
#include "engine/textual_callers.h"

#include <chrono>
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
  // The session's ceiling bounds the whole query: the exchange with the server, and the
  // naming of the callers after it.
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + launch.ceiling;
  // Only direct callers are computed, so a request for depth 2 or more is marked as cut short,
  // even when the graph is empty.
  bool truncated = depth > 1;
  std::optional<std::string> first_file = first_script_file(server, root);
  if (!first_file) return empty_graph(query, depth, server.textual_provider, truncated);
  Result<CallerSession> session = open_caller_session(server, root, query, *first_file, launch, false);
  if (!session) return session.error();
  Result<std::optional<SymbolInfo>> best = choose_symbol(*session, query);
  if (!best) return best.error();
  if (!*best) return empty_graph(query, depth, server.textual_provider, truncated);
  // Refers into best, which must stay alive and unchanged until the graph is built.
  const SymbolInfo& symbol = **best;
  if (Result<Done> ok = open_files_for_callers(*session, symbol); !ok) {
    return ok.error();
  }

  Result<std::vector<ReferenceLocation>> references =
      query_references(session->client, symbol.uri, symbol.line, symbol.character);
  if (!references) return references.error();
  Result<std::vector<CallEdge>> named =
      call_edges_from_references(root, *references, symbol.name, deadline);
  if (!named) return named.error();
  std::vector<CallEdge> edges;
  EdgeKeys seen;
  for (CallEdge& edge : *named) add_edge(edges, seen, std::move(edge));
  sort_edges(edges);
  return CallGraph{symbol.name, depth, std::string(server.textual_provider), std::move(edges),
                   truncated};
}

}  // namespace engine
