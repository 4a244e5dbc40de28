#include "engine/call_graph_cache.h"

#include <utility>

namespace engine {

namespace {

// The memory an entry takes: its texts and the records that hold them.
std::size_t cached_graph_bytes(const std::string& key, const CachedGraph& entry) {
  const CallGraph& graph = entry.graph;
  std::size_t bytes = sizeof(CachedGraph) + 2 * key.size() + graph.symbol.size() +
                      graph.provider.size() + entry.text.size();
  for (const CallEdge& edge : graph.calls) {
    bytes += sizeof(CallEdge) + edge.caller.size() + edge.callee.size() + edge.file.size();
  }
  return bytes;
}

}  // namespace

std::shared_ptr<const CachedGraph> CallGraphCache::find(const std::string& key,
                                                        Fingerprint fingerprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (damaged_) return nullptr;
  try {
    auto* entry = entries_.find(key);
    if (!entry || (*entry)->fingerprint != fingerprint) return nullptr;
    return *entry;
  } catch (...) {
    damaged_ = true;
    return nullptr;
  }
}

void CallGraphCache::store(const std::string& key, std::shared_ptr<const CachedGraph> entry) {
  std::size_t bytes = cached_graph_bytes(key, *entry);
  std::lock_guard<std::mutex> lock(mutex_);
  if (damaged_) return;
  try {
    entries_.store(key, std::move(entry), bytes);
  } catch (...) {
    // A half-done update is not trusted: from now on every lookup misses.
    damaged_ = true;
  }
}

CallGraphCache& call_graph_cache() {
  static CallGraphCache cache;
  return cache;
}

}  // namespace engine
