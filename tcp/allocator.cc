#include "tcp/allocator.h"

#include <malloc.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <exception>
#include <memory>

namespace adapter {

namespace {

// Each thread that allocates while the existing heaps are busy gets a heap of its own, up to
// eight per processor; every heap keeps its free memory to itself, so a process with a wide
// blocking pool settles several times above what it uses. The count is capped at
// HEAP_COUNT; the threads' own caches take the small allocations that would contend for a
// shared heap.
constexpr int HEAP_COUNT = 4;

std::atomic<bool> return_scheduled{false};
std::atomic<std::uint64_t> counts{0};

// The timer of the scheduled return. A pool that is stopped first destroys the waiting
// handler without running it; the next call schedules anew.
struct ScheduledReturn {
  explicit ScheduledReturn(asio::thread_pool& pool) : timer(pool, RETURN_FREE_DELAY) {}
  ~ScheduledReturn() {
    if (!ran) return_scheduled.store(false, std::memory_order_release);
  }
  asio::steady_timer timer;
  bool ran = false;
};

// Blocks for the count and the trim.
void return_free_memory() {
  counts.fetch_add(1, std::memory_order_relaxed);
  struct mallinfo2 info = ::mallinfo2();
  if (info.fordblks > RETURN_FREE_BYTES) ::malloc_trim(0);
}

}  // namespace

void tune_allocator() {
  ::mallopt(M_ARENA_MAX, HEAP_COUNT);
  // Answers are built and freed at a high rate on every worker. With the allocator's
  // default thresholds that churn keeps returning the top of each heap to the system and
  // taking it back, and every return is a TLB shoot-down interrupting all workers (a third
  // fewer round trips under pipelined load). Free memory at the top is now kept up to
  // 8 MiB per heap; blocks from 1 MiB (long lines) come from and go back to the system
  // directly. What a peak leaves inside the heaps is returned by return_free_memory_soon().
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void prepare_free_memory_return(asio::thread_pool& pool) {
  asio::steady_timer first(pool);
  (void)first;
}

void return_free_memory_soon(asio::thread_pool& pool) {
  // A plain load first: while a return is scheduled, requests only read the flag.
  if (return_scheduled.load(std::memory_order_relaxed)) return;
  if (return_scheduled.exchange(true, std::memory_order_acq_rel)) return;
  try {
    auto scheduled = std::make_shared<ScheduledReturn>(pool);
    scheduled->timer.async_wait([scheduled](std::error_code ec) {
      // Cleared first: a request that ends during the trim schedules the next one.
      scheduled->ran = true;
      return_scheduled.store(false, std::memory_order_release);
      if (!ec) return_free_memory();
    });
  } catch (const std::exception&) {
    // No memory for the timer: the next request to end tries again.
    return_scheduled.store(false, std::memory_order_release);
  }
}

std::uint64_t free_memory_counts() { return counts.load(std::memory_order_relaxed); }

}  // namespace adapter
