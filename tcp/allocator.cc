#include "tcp/allocator.h"

#include <malloc.h>

#include <atomic>

namespace adapter {

namespace {

// Each thread that allocates while the existing heaps are busy gets a heap of its own, up to
// eight per processor; every heap keeps its free memory to itself, so a process with a wide
// blocking pool settles several times above what it uses. The count is capped at
// HEAP_COUNT; the threads' own caches take the small allocations that would contend for a
// shared heap.
constexpr int HEAP_COUNT = 4;

}  // namespace

void tune_allocator() {
  ::mallopt(M_ARENA_MAX, HEAP_COUNT);
  // Answers are built and freed at a high rate on every worker. With the allocator's
  // default thresholds that churn keeps returning the top of each heap to the system and
  // taking it back, and every return is a TLB shoot-down interrupting all workers (a third
  // fewer round trips under pipelined load). Free memory at the top is now kept up to
  // 8 MiB per heap; blocks from 1 MiB (long lines) come from and go back to the system
  // directly. What a peak leaves inside the heaps is returned by return_free_memory().
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void return_free_memory() {
  static std::atomic<bool> trimming{false};
  if (trimming.exchange(true, std::memory_order_acquire)) return;
  struct mallinfo2 info = ::mallinfo2();
  if (info.fordblks > RETURN_FREE_BYTES) ::malloc_trim(0);
  trimming.store(false, std::memory_order_release);
}

}  // namespace adapter
