#include "tcp/line_budget.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace adapter {
namespace {

constexpr std::size_t KIB = 1024;
constexpr std::size_t ALLOWANCE = LINE_ALLOWANCE_BYTES;

// Records the order in which waiting shares were woken.
struct Wakes {
  std::vector<std::string> order;
  std::function<void()> of(std::string name) {
    return [this, name] { order.push_back(name); };
  }
};

TEST(LineBudget, BuffersWithinTheAllowanceDrawNothing) {
  LineBudget budget(100 * KIB);
  LineShare share(&budget);
  EXPECT_TRUE(share.covers(ALLOWANCE));
  EXPECT_TRUE(share.request(ALLOWANCE, nullptr));
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_TRUE(share.request(ALLOWANCE + 10 * KIB, nullptr));
  EXPECT_EQ(budget.used(), 10 * KIB);
  EXPECT_FALSE(share.covers(ALLOWANCE));
}

TEST(LineBudget, NeedingMoreThanIsLeftWaitsUntilAnotherGivesBack) {
  LineBudget budget(100 * KIB);
  Wakes wakes;
  LineShare first(&budget);
  LineShare second(&budget);
  ASSERT_TRUE(first.request(ALLOWANCE + 80 * KIB, nullptr));
  EXPECT_FALSE(second.request(ALLOWANCE + 40 * KIB, wakes.of("second")));
  EXPECT_TRUE(wakes.order.empty());
  EXPECT_EQ(budget.used(), 80 * KIB);
  // Growing further is still granted to the share that is not waiting.
  EXPECT_TRUE(first.request(ALLOWANCE + 90 * KIB, nullptr));
  EXPECT_TRUE(wakes.order.empty());
  ASSERT_TRUE(first.request(0, nullptr));
  EXPECT_EQ(wakes.order, std::vector<std::string>{"second"});
  EXPECT_EQ(second.held(), 40 * KIB);
  EXPECT_EQ(budget.used(), 40 * KIB);
}

TEST(LineBudget, WaitingSharesAreServedInTheOrderTheyAsked) {
  LineBudget budget(100 * KIB);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare a(&budget);
  LineShare b(&budget);
  LineShare c(&budget);
  ASSERT_TRUE(holder.request(ALLOWANCE + 100 * KIB, nullptr));
  EXPECT_FALSE(a.request(ALLOWANCE + 60 * KIB, wakes.of("a")));
  EXPECT_FALSE(b.request(ALLOWANCE + 30 * KIB, wakes.of("b")));
  // c alone would fit once a little is given back, but it asked after a and b.
  EXPECT_FALSE(c.request(ALLOWANCE + 5 * KIB, wakes.of("c")));
  ASSERT_TRUE(holder.request(ALLOWANCE + 90 * KIB, nullptr));
  EXPECT_TRUE(wakes.order.empty());
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(budget.used(), 95 * KIB);
}

TEST(LineBudget, ANewLineQueuesBehindWaitingOnesEvenWhenItWouldFit) {
  LineBudget budget(100 * KIB);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare waiter(&budget);
  LineShare newcomer(&budget);
  LineShare short_lines(&budget);
  ASSERT_TRUE(holder.request(ALLOWANCE + 70 * KIB, nullptr));
  EXPECT_FALSE(waiter.request(ALLOWANCE + 50 * KIB, wakes.of("waiter")));
  // 20 KiB are left and the newcomer needs 20, but the waiter asked first.
  EXPECT_FALSE(newcomer.request(ALLOWANCE + 20 * KIB, wakes.of("newcomer")));
  EXPECT_TRUE(wakes.order.empty());
  EXPECT_EQ(budget.waiting(), 2u);
  EXPECT_EQ(budget.used(), 70 * KIB);
  // Lines within the allowance draw nothing and so never queue.
  EXPECT_TRUE(short_lines.request(ALLOWANCE, nullptr));
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"waiter", "newcomer"}));
  EXPECT_EQ(budget.used(), 70 * KIB);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST(LineBudget, WhenEveryHolderWaitsTheFirstGoesOverTheLimit) {
  LineBudget budget(100 * KIB);
  Wakes wakes;
  LineShare a(&budget);
  LineShare b(&budget);
  ASSERT_TRUE(a.request(ALLOWANCE + 50 * KIB, nullptr));
  ASSERT_TRUE(b.request(ALLOWANCE + 50 * KIB, nullptr));
  EXPECT_FALSE(a.request(ALLOWANCE + 100 * KIB, wakes.of("a")));
  EXPECT_TRUE(wakes.order.empty());  // b may still finish its line
  EXPECT_FALSE(b.request(ALLOWANCE + 100 * KIB, wakes.of("b")));
  // Both wait on each other: a, the first, may go over the limit until its line is done.
  EXPECT_EQ(wakes.order, std::vector<std::string>{"a"});
  EXPECT_EQ(budget.used(), 150 * KIB);
  EXPECT_TRUE(a.request(ALLOWANCE + 200 * KIB, nullptr));
  ASSERT_TRUE(a.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(budget.used(), 100 * KIB);
}

TEST(LineBudget, ALineLongerThanTheWholeBudgetIsStillServed) {
  LineBudget budget(10 * KIB);
  Wakes wakes;
  LineShare share(&budget);
  LineShare other(&budget);
  EXPECT_FALSE(share.request(ALLOWANCE + 50 * KIB, wakes.of("share")));
  EXPECT_EQ(wakes.order, std::vector<std::string>{"share"});
  // Meanwhile others wait for it to finish.
  EXPECT_FALSE(other.request(ALLOWANCE + 1 * KIB, wakes.of("other")));
  ASSERT_TRUE(share.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"share", "other"}));
}

TEST(LineBudget, AShareThatEndsGivesBackAndLeavesTheQueue) {
  LineBudget budget(100 * KIB);
  Wakes wakes;
  LineShare last(&budget);
  {
    LineShare holder(&budget);
    ASSERT_TRUE(holder.request(ALLOWANCE + 100 * KIB, nullptr));
    {
      LineShare gone(&budget);
      EXPECT_FALSE(gone.request(ALLOWANCE + 50 * KIB, wakes.of("gone")));
      EXPECT_FALSE(last.request(ALLOWANCE + 50 * KIB, wakes.of("last")));
    }
    EXPECT_TRUE(wakes.order.empty());
  }
  EXPECT_EQ(wakes.order, std::vector<std::string>{"last"});
  EXPECT_EQ(budget.used(), 50 * KIB);
}

TEST(LineBudget, WithoutABudgetEverythingIsGranted) {
  LineShare share(nullptr);
  EXPECT_TRUE(share.request(std::size_t{1} << 40, nullptr));
}

TEST(LineBudget, ByteCounts) {
  static const struct {
    const char* text;
    std::optional<std::size_t> bytes;
  } cases[] = {
      {"1", 1},
      {"262144", 262144},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"12k", std::nullopt},
      {" 12", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_byte_count(c.text), c.bytes) << c.text;
}

TEST(LineBudget, DefaultIsAnEighthOfTheMemoryAtMost) {
  std::size_t memory =
      static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
  std::size_t budget = default_line_budget();
  EXPECT_GT(budget, 0u);
  EXPECT_LE(budget, memory / 8);
}

TEST(LineBudget, EnvironmentSetsTheBudgetWhenItIsAByteCount) {
  static const struct {
    const char* value;  // nullptr: unset
    bool used;
  } cases[] = {{"262144", true}, {"0", false}, {"lots", false}, {nullptr, false}};
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv(LINE_BUDGET_VARIABLE, c.value, 1);
    } else {
      ::unsetenv(LINE_BUDGET_VARIABLE);
    }
    std::size_t expected = c.used ? 262144 : default_line_budget();
    EXPECT_EQ(line_budget_from_environment(), expected) << (c.value ? c.value : "unset");
  }
  ::unsetenv(LINE_BUDGET_VARIABLE);
}

}  // namespace
}  // namespace adapter
