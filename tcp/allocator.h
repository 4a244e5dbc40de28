// How the service's heap is tuned and when free heap memory goes back to the system.
#pragma once

#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace adapter {

// Free heap memory beyond this many bytes is handed back once requests have ended.
inline constexpr std::size_t RETURN_FREE_BYTES = std::size_t{32} << 20;

// How long after a request ends its free memory may stay with the process.
inline constexpr std::chrono::milliseconds RETURN_FREE_DELAY{200};

// Sets the allocator up for the service; call once at start, before other threads run.
void tune_allocator();

// Brings up the timer service of `pool` that return_free_memory_soon uses; it holds
// descriptors of its own, so it is taken at start rather than when descriptors may have run
// out. Call once, before the pool takes work. Throws std::system_error when it cannot.
void prepare_free_memory_return(asio::thread_pool& pool);

// Hands free heap memory back to the system, on a thread of `pool`, RETURN_FREE_DELAY after
// the first call since it last did; the calls made meanwhile share that one return. So a
// peak (a large envelope, a scan of a big tree) does not stay resident, and yet the heap is
// not counted for every request: counting it locks every heap in turn and walks its free
// chunks, which on a big index costs far more than answering a lookup. Trims only when more
// than RETURN_FREE_BYTES are free. Cheap and safe from any thread; call it once a request's
// work is done.
void return_free_memory_soon(asio::thread_pool& pool);

// How many times free heap memory has been counted since the process started.
std::uint64_t free_memory_counts();

}  // namespace adapter
