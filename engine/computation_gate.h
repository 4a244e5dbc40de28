// Admission of uncached call-graph computations: a bound on how many run at once, and one
// at a time per query.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace engine {

// How many uncached computations run at once: half the cores this process may run on,
// at least 1 and at most 8. Further ones wait their turn, and wait for a computation of
// the same query to end, then look in the cache again.
unsigned concurrent_computation_limit();

// At most `limit` computations run at once, and at most one per key, so that identical
// queries wait for the first and then find its graph in the cache. Safe from any thread;
// waiting holds no lock (a condition variable's wait releases it).
class ComputationGate {
 public:
  explicit ComputationGate(unsigned limit) : limit_(limit) {}

  // Blocks until the computation for `key` may start; true when it had to wait.
  bool enter(const std::string& key);
  // Ends the computation for `key` and wakes the waiting ones.
  void leave(const std::string& key);
  // How many computations are running right now.
  std::size_t running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  unsigned limit_;
  std::set<std::string> running_;
};

// How many computations hold a turn at the process's gate right now.
std::size_t running_computations();

// A turn at the process's gate (limit concurrent_computation_limit()), taken on
// construction, which blocks, and given back on every path.
class GateTurn {
 public:
  explicit GateTurn(std::string key);
  ~GateTurn();
  GateTurn(const GateTurn&) = delete;
  GateTurn& operator=(const GateTurn&) = delete;
  bool waited() const { return waited_; }

 private:
  std::string key_;
  bool waited_;
};

}  // namespace engine
