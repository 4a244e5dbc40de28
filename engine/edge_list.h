// The call edges a computation collects: one per (caller, callee, file, line), sorted at the
// end.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"

namespace engine {

// The (caller, callee, file, line) of the edges found so far.
using EdgeKeys = std::set<std::tuple<std::string, std::string, std::string, uint64_t>>;

// Adds `edge` unless one of equal (caller, callee, file, line) is there already: the first
// (the one on the lowest level) is kept.
// False, adding nothing, when `edge` is new and `edges` holds `limit` edges already.
bool add_edge(std::vector<CallEdge>& edges, EdgeKeys& seen, CallEdge edge,
              std::size_t limit = SIZE_MAX);

// Sorts by (caller, file, line, callee); equal ones keep their order.
void sort_edges(std::vector<CallEdge>& edges);

}  // namespace engine
