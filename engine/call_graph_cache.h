// The process-wide store of computed call graphs, each kept with the fingerprint of the
// tree it was computed for and the answer text made of it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/project_fingerprint.h"

namespace engine {

// The memory the cached graphs may take, keys and texts included; the least recently used
// graph is dropped first (and computed again when it is asked for).
inline constexpr std::size_t CALL_GRAPH_CACHE_BYTES = std::size_t{64} << 20;

// A computed graph, the fingerprint of the tree it was computed for, and what `encoder`
// made of it (empty when no encoder was asked for). Never changed once stored, so any
// number of threads may read one.
struct CachedGraph {
  Fingerprint fingerprint = 0;
  CallGraph graph;
  CallGraphEncoder encoder = nullptr;
  std::string text;
};

// Graphs keyed by "{root}|{symbol}|{depth}" (followed by "|call_hierarchy" in that mode, then
// "|{language}") and guarded by the project fingerprint. Safe from any thread: one mutex
// guards the map and is held only to share an entry in or out, never to copy a graph.
// Entries are replaced, and the least recently used are dropped beyond
// CALL_GRAPH_CACHE_BYTES. A failure inside the map (memory) leaves it unused: from then on
// every lookup misses.
class CallGraphCache {
 public:
  // The entry stored under `key` for `fingerprint`; null when there is none or it was
  // stored for another fingerprint.
  std::shared_ptr<const CachedGraph> find(const std::string& key, Fingerprint fingerprint);
  // Stores `entry` under `key`, replacing what was there.
  void store(const std::string& key, std::shared_ptr<const CachedGraph> entry);

 private:
  std::mutex mutex_;
  bool damaged_ = false;
  LruMap<std::shared_ptr<const CachedGraph>> entries_{CALL_GRAPH_CACHE_BYTES};
};

// The one cache of this process.
CallGraphCache& call_graph_cache();

}  // namespace engine
