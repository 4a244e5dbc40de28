/*
 * Counts the processors open to this process once, then hands out helper threads against one
 * atomic total. A caller reserves helpers, works with as many as it was granted and releases that
 * same number. A spent budget is answered with 0 at once; nothing waits for threads to come back.
 */
#include "engine/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace engine {

namespace {

constexpr unsigned MAX_THREADS = 32;

unsigned count_usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

std::atomic<unsigned> helpers_running{0};

}  // namespace

unsigned usable_processors() {
  static const unsigned count = count_usable_processors();
  return count;
}

unsigned max_parallel_threads() { return std::clamp(usable_processors(), 1u, MAX_THREADS); }

unsigned reserve_helper_threads(unsigned wanted) {
  const unsigned budget = max_parallel_threads() - 1;
  unsigned running = helpers_running.load();
  for (;;) {
    // With 8 processors the budget is 7: if 5 helpers run and 4 are wanted, 2 are granted.
    // Comparing first keeps the unsigned subtraction from wrapping.
    unsigned granted = running >= budget ? 0 : std::min(wanted, budget - running);
    if (granted == 0) return 0;
    // A failed exchange loads the current total into `running`, so the next round works out the
    // grant afresh.
    if (helpers_running.compare_exchange_weak(running, running + granted)) return granted;
  }
}

void release_helper_threads(unsigned count) { helpers_running.fetch_sub(count); }

}  // namespace engine
