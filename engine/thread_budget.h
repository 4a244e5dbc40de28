// The one budget of helper threads that the engine's parallel work draws on, so concurrent
// requests together never put more threads on the processors than the process may use.
#pragma once

namespace engine {

// Processors the process may run on: the count of its affinity mask (which a CPU set or
// `taskset` narrows), at least 1. Read once.
unsigned usable_processors();

// Threads one parallel operation may run at most, its calling thread included:
// usable_processors(), at most 32.
unsigned max_parallel_threads();

// Takes up to `wanted` helper threads from the process-wide budget of
// max_parallel_threads() - 1 and returns how many were granted (possibly 0: the caller
// then works alone). Every granted thread is given back with release_helper_threads.
// Safe from any thread.
unsigned reserve_helper_threads(unsigned wanted);
void release_helper_threads(unsigned count);

}  // namespace engine
