/*
 * Admits computations through one process-wide gate, built on first use. A GateTurn enters it with
 * its key and leaves with the same key when destroyed.
 */
#include "engine/computation_gate.h"

#include <algorithm>
#include <utility>

#include "engine/thread_budget.h"

namespace engine {

namespace {

ComputationGate& computation_gate() {
  static ComputationGate gate(concurrent_computation_limit());
  return gate;
}

}  // namespace

unsigned concurrent_computation_limit() {
  return std::max(1u, std::min(8u, usable_processors() / 2));
}

bool ComputationGate::enter(const std::string& key) {
  std::unique_lock<std::mutex> lock(mutex_);
  bool waited = false;
  // Both conditions are tested again after each wake. With a limit of 2 and "a" and "b" running, a
  // second "a" stays blocked when "b" leaves.
  while (running_.size() >= limit_ || running_.count(key)) {
    waited = true;
    turn_.wait(lock);
  }
  running_.insert(key);
  return waited;
}

void ComputationGate::leave(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(key);
  }
  // Waiters block on different keys, so waking just one could pick one that still cannot start.
  turn_.notify_all();
}

std::size_t ComputationGate::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.size();
}

std::size_t running_computations() { return computation_gate().running(); }

GateTurn::GateTurn(std::string key)
    : key_(std::move(key)), waited_(computation_gate().enter(key_)) {}

GateTurn::~GateTurn() { computation_gate().leave(key_); }

}  // namespace engine
