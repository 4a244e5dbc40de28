// The process-wide store of computed call graphs, each kept with the fingerprint of the
// tree it was computed for.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine/project_fingerprint.h"

namespace engine {

// The memory the cached graphs may take, keys included; the least recently used graph is
// dropped first (and computed again when it is asked for).
inline constexpr std::size_t CALL_GRAPH_CACHE_BYTES = std::size_t{64} << 20;

// Graphs keyed by "{root}|{symbol}|{depth}" (followed by "|call_hierarchy" in that mode, then
// "|{language}") and
// guarded by the project fingerprint. Safe from any thread: one mutex guards the map and is
// held only to copy an entry in or out. Entries are replaced, and the least recently used
// are dropped beyond CALL_GRAPH_CACHE_BYTES. A failure inside the map (memory) leaves it
// unused: from then on every lookup misses.
class CallGraphCache {
 public:
  // The graph stored under `key` for `fingerprint`; none when there is none or it was
  // stored for another fingerprint.
  std::optional<CallGraph> find(const std::string& key, Fingerprint fingerprint);
  // Stores `graph` under `key`, replacing what was there.
  void store(const std::string& key, Fingerprint fingerprint, const CallGraph& graph);

 private:
  std::mutex mutex_;
  bool damaged_ = false;
  LruMap<std::pair<Fingerprint, CallGraph>> entries_{CALL_GRAPH_CACHE_BYTES};
};

// The one cache of this process.
CallGraphCache& call_graph_cache();

}  // namespace engine
