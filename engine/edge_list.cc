/*
 * Collects call edges without duplicates, using a key set that must be passed along with its edge
 * list, and orders them for output.
 */
#include "engine/edge_list.h"

#include <algorithm>
#include <utility>

namespace engine {

bool add_edge(std::vector<CallEdge>& edges, EdgeKeys& seen, CallEdge edge, std::size_t limit) {
  auto key = std::make_tuple(edge.caller, edge.callee, edge.file, edge.line);
  // Tested before the limit, so a duplicate offered to a full list does not count as cut off.
  if (seen.count(key)) return true;
  if (edges.size() >= limit) return false;
  seen.insert(std::move(key));
  edges.push_back(std::move(edge));
  return true;
}

void sort_edges(std::vector<CallEdge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const CallEdge& a, const CallEdge& b) {
    return std::tie(a.caller, a.file, a.line, a.callee) < std::tie(b.caller, b.file, b.line, b.callee);
  });
}

}  // namespace engine
