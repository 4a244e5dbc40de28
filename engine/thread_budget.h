// The one budget of helper threads that the engine's parallel work draws on, so concurrent
// requests together never put more threads on the processors than the process may use.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "engine/engine.h"

namespace engine {

// Threads one parallel operation may run at most, its calling thread included:
// usable_processors(), at most 32.
unsigned max_parallel_threads();

// Takes up to `wanted` helper threads from the process-wide budget of
// max_parallel_threads() - 1 and returns how many were granted (possibly 0: the caller
// then works alone). Every granted thread is given back with release_helper_threads.
// Safe from any thread.
unsigned reserve_helper_threads(unsigned wanted);
void release_helper_threads(unsigned count);

// Runs `work` on the calling thread and on as many as `helpers` threads more as the budget
// grants, all at once; returns when every run has returned. `work` shares its tasks out
// itself (an atomic next index) and must not throw.
void run_with_helpers(std::size_t helpers, const std::function<void()>& work);

// The processors a control group's "cpu.max" text ("QUOTA PERIOD", in microseconds) lets
// the group keep busy: the quota over the period, rounded up, at least 1. None for "max"
// (no limit) and for text of another shape.
std::optional<unsigned> processors_of_cpu_max(std::string_view text);

}  // namespace engine
