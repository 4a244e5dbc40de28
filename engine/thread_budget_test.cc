#include "engine/thread_budget.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace engine {
namespace {

// First in the file: the count is read once per process, and the child must be the first
// to read it after its mask was narrowed.
TEST(ThreadBudget, CountsTheProcessorsOfTheAffinityMask) {
  cpu_set_t own;
  ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
  int first = 0;
  while (!CPU_ISSET(first, &own)) ++first;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(100);
    ::_exit(static_cast<int>(usable_processors()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&own)));
}

TEST(ThreadBudget, GrantsNoMoreThanTheBudgetAcrossCallers) {
  const unsigned budget = max_parallel_threads() - 1;
  EXPECT_EQ(max_parallel_threads(), std::min(usable_processors(), 32u));
  unsigned first = reserve_helper_threads(budget + 5);
  EXPECT_EQ(first, budget);
  EXPECT_EQ(reserve_helper_threads(1), 0u);  // another caller then works alone
  release_helper_threads(first);
  unsigned again = reserve_helper_threads(1);
  EXPECT_EQ(again, budget == 0 ? 0u : 1u);
  release_helper_threads(again);
}

// Work runs on the calling thread and on no more helpers than the budget grants,
// and every helper is given back.
TEST(ThreadBudget, RunWithHelpersStaysInTheBudgetAndGivesEveryHelperBack) {
  const unsigned budget = max_parallel_threads() - 1;
  std::atomic<unsigned> runs{0};
  std::atomic<unsigned> running{0};
  std::atomic<unsigned> most{0};
  run_with_helpers(budget + 5, [&] {
    unsigned now = ++running;
    for (unsigned seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    ++runs;
    --running;
  });
  EXPECT_GE(runs.load(), 1u);
  EXPECT_LE(runs.load(), budget + 1);
  EXPECT_LE(most.load(), budget + 1);
  EXPECT_EQ(reserve_helper_threads(budget), budget) << "a helper was not given back";
  release_helper_threads(budget);
}

TEST(ThreadBudget, ProcessorsOfCpuMax) {
  static const struct {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000", std::nullopt},
      {"200000 100000", 2},
      {"150000 100000", 2},  // a part of a processor still needs a thread
      {"50000 100000", 1},
      {"1000 100000", 1},
      {"0 100000", 1},
      {"400000 50000", 8},
      {"100000", std::nullopt},
      {"", std::nullopt},
      {"100000 0", std::nullopt},
      {"-1 100000", std::nullopt},
      {"1e5 100000", std::nullopt},
      {"100000  100000", std::nullopt},
      {"100000 100000 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(processors_of_cpu_max(c.text), c.processors) << c.text;
}

}  // namespace
}  // namespace engine
