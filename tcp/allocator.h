// How the service's heap is tuned and when free heap memory goes back to the system.
#pragma once

#include <cstddef>

namespace adapter {

// Free heap memory beyond this many bytes is handed back after a request.
inline constexpr std::size_t RETURN_FREE_BYTES = std::size_t{32} << 20;

// Sets the allocator up for the service; call once at start, before other threads run.
void tune_allocator();

// Hands free heap memory back to the system when more than RETURN_FREE_BYTES of it is
// kept, so a peak (a large envelope, a scan of a big tree) does not stay resident. Even
// with nothing to return, each call counts the free memory first, which locks every heap
// in turn and walks its free chunks; a call while another one is trimming returns at once.
// Blocks for the trim; call it from the blocking pool, not from an I/O worker.
void return_free_memory();

}  // namespace adapter
