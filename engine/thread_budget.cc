/*
 * Works out how many processors the process may use and shares out helper threads against that
 * number. The count is the lower of the affinity mask and the control group limits, taken once and
 * kept. One atomic counter holds the helpers now reserved: run_with_helpers reserves from it, and
 * each helper it starts gives its own place back when its work returns. A direct caller of
 * reserve_helper_threads must release exactly what it was granted, as the release does not check
 * the count.
 */
#include "engine/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/control_group.h"

namespace engine {

namespace {

constexpr unsigned MAX_THREADS = 32;

unsigned affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may return 0 when the number is not known.
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// The affinity mask (which a CPU set or `taskset` narrows), and below it the lowest CPU
// limit of the control groups the process is in.
unsigned count_usable_processors() {
  unsigned count = affinity_processors();
  for (const std::string& line : control_group_lines("cpu.max")) {
    if (std::optional<unsigned> limit = processors_of_cpu_max(line)) {
      count = std::min(count, *limit);
    }
  }
  return count;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit a number, so the end check is what
  // rejects "1e5".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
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
    // running is compared first because budget - running is unsigned and would wrap. With a budget
    // of 7, 5 running and 4 wanted, 2 are granted.
    unsigned granted = running >= budget ? 0 : std::min(wanted, budget - running);
    if (granted == 0) return 0;
    // A failed exchange loads the current count into running, so the next round works out the
    // grant afresh.
    if (helpers_running.compare_exchange_weak(running, running + granted)) return granted;
  }
}

void release_helper_threads(unsigned count) { helpers_running.fetch_sub(count); }

void run_with_helpers(std::size_t helpers, const std::function<void()>& work) {
  // The minimum is taken before the cast, so a very large helpers is not cut to its low bits.
  unsigned granted = reserve_helper_threads(
      static_cast<unsigned>(std::min<std::size_t>(helpers, max_parallel_threads())));
  {
    std::vector<std::jthread> threads;
    try {
      threads.reserve(granted);
    } catch (const std::bad_alloc&) {
      release_helper_threads(granted);
      granted = 0;
    }
    for (unsigned i = 0; i < granted; ++i) {
      try {
        threads.emplace_back([&] {
          work();
          release_helper_threads(1);
        });
      } catch (const std::exception&) {
        // The i helpers already started release themselves; the rest, the failed one included, are
        // given back here: with 4 granted and i at 1, that is 3.
        release_helper_threads(granted - i);  // no thread to be had: the others do the rest
        break;
      }
    }
    work();
  }  // joins the helpers
}

std::optional<unsigned> processors_of_cpu_max(std::string_view text) {
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> quota = whole_number(text.substr(0, space));
  std::optional<std::uint64_t> period = whole_number(text.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  // Rounds up: 150000 over 100000 becomes 249999 / 100000 = 2. A quota of 0 gives 0, which the
  // clamp lifts to 1.
  std::uint64_t processors = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::clamp<std::uint64_t>(processors, 1, UINT32_MAX));
}

}  // namespace engine
