#include "engine/call_graph_cache.h"

namespace engine {

namespace {

// The memory an entry takes: its texts and the records that hold them.
std::size_t cached_graph_bytes(const std::string& key, const CallGraph& graph) {
  std::size_t bytes = sizeof(std::pair<Fingerprint, CallGraph>) + 2 * key.size() +
                      graph.symbol.size() + graph.provider.size();
  for (const CallEdge& edge : graph.calls) {
    bytes += sizeof(CallEdge) + edge.caller.size() + edge.callee.size() + edge.file.size();
  }
  return bytes;
}

}  // namespace

std::optional<CallGraph> CallGraphCache::find(const std::string& key, Fingerprint fingerprint) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (damaged_) return std::nullopt;
  try {
    auto* entry = entries_.find(key);
    if (!entry || entry->first != fingerprint) return std::nullopt;
    return entry->second;
  } catch (...) {
    damaged_ = true;
    return std::nullopt;
  }
}

void CallGraphCache::store(const std::string& key, Fingerprint fingerprint,
                           const CallGraph& graph) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (damaged_) return;
  try {
    entries_.store(key, {fingerprint, graph}, cached_graph_bytes(key, graph));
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
