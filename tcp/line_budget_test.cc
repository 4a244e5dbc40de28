#include "tcp/line_budget.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace adapter {
namespace {

// Sizes in grant steps; a share of more than SHORT steps holds a long line.
constexpr std::size_t STEP = GRANT_STEP_BYTES;
constexpr std::size_t SHORT = SHORT_SHARE_BYTES;
// A budget of 128 steps, of which long lines may hold 112 together.
constexpr std::size_t LIMIT = 128 * STEP;
static_assert(SHORT == 4 * STEP && LIMIT / SHORT_RESERVE_DIVISOR == 16 * STEP);

// Records the order in which waiting shares were woken.
struct Wakes {
  std::vector<std::string> order;
  std::function<void()> of(std::string name) {
    return [this, name] { order.push_back(name); };
  }
};

TEST(LineBudget, EveryByteHeldIsDrawnInGrantSteps) {
  LineBudget budget(LIMIT);
  LineShare share(&budget);
  EXPECT_TRUE(share.covers(0));
  EXPECT_TRUE(share.request(1, nullptr));
  EXPECT_EQ(budget.used(), STEP);
  EXPECT_TRUE(share.covers(STEP));
  EXPECT_TRUE(share.pays_for(STEP / 2));
  EXPECT_FALSE(share.covers(STEP / 2 + STEP));
  EXPECT_TRUE(share.request(STEP + 1, nullptr));
  EXPECT_EQ(budget.used(), 2 * STEP);
  EXPECT_TRUE(share.request(0, nullptr));
  EXPECT_EQ(budget.used(), 0u);
}

TEST(LineBudget, NeedingMoreThanIsLeftWaitsUntilAnotherGivesBack) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare first(&budget);
  LineShare second(&budget);
  ASSERT_TRUE(first.request(80 * STEP, nullptr));
  EXPECT_FALSE(second.request(40 * STEP, wakes.of("second")));
  EXPECT_TRUE(wakes.order.empty());
  EXPECT_EQ(budget.used(), 80 * STEP);
  // Growing further is still granted to the share that is not waiting.
  EXPECT_TRUE(first.request(90 * STEP, nullptr));
  EXPECT_TRUE(wakes.order.empty());
  ASSERT_TRUE(first.request(0, nullptr));
  EXPECT_EQ(wakes.order, std::vector<std::string>{"second"});
  EXPECT_EQ(second.held(), 40 * STEP);
  EXPECT_EQ(budget.used(), 40 * STEP);
}

TEST(LineBudget, WithoutAWakeOnlyWhatFitsAtOnceIsTaken) {
  LineBudget budget(LIMIT);
  LineShare holder(&budget);
  LineShare other(&budget);
  ASSERT_TRUE(holder.request(100 * STEP, nullptr));
  EXPECT_FALSE(other.request(20 * STEP, nullptr));
  EXPECT_EQ(budget.waiting(), 0u);
  EXPECT_EQ(other.held(), 0u);
  EXPECT_TRUE(other.request(10 * STEP, nullptr));
  EXPECT_EQ(budget.used(), 110 * STEP);
}

TEST(LineBudget, WaitingSharesAreServedInTheOrderTheyAsked) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare a(&budget);
  LineShare b(&budget);
  LineShare c(&budget);
  ASSERT_TRUE(holder.request(112 * STEP, nullptr));
  EXPECT_FALSE(a.request(60 * STEP, wakes.of("a")));
  EXPECT_FALSE(b.request(30 * STEP, wakes.of("b")));
  // c alone would fit once a little is given back, but it asked after a and b.
  EXPECT_FALSE(c.request(5 * STEP, wakes.of("c")));
  ASSERT_TRUE(holder.request(100 * STEP, nullptr));
  EXPECT_TRUE(wakes.order.empty());
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(budget.used(), 95 * STEP);
}

TEST(LineBudget, ANewLineQueuesBehindWaitingOnesEvenWhenItWouldFit) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare waiter(&budget);
  LineShare newcomer(&budget);
  LineShare short_line(&budget);
  ASSERT_TRUE(holder.request(70 * STEP, nullptr));
  EXPECT_FALSE(waiter.request(50 * STEP, wakes.of("waiter")));
  // 42 steps are left and the newcomer needs 40, but the waiter asked first.
  EXPECT_FALSE(newcomer.request(40 * STEP, wakes.of("newcomer")));
  EXPECT_TRUE(wakes.order.empty());
  EXPECT_EQ(budget.waiting(), 2u);
  EXPECT_EQ(budget.used(), 70 * STEP);
  // A short line does not queue behind long ones.
  EXPECT_TRUE(short_line.request(SHORT, nullptr));
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"waiter", "newcomer"}));
  EXPECT_EQ(budget.used(), 94 * STEP);
  EXPECT_EQ(budget.waiting(), 0u);
}

TEST(LineBudget, ShortLinesHaveTheReserveThatLongLinesLeave) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare long_line(&budget);
  ASSERT_TRUE(holder.request(112 * STEP, nullptr));
  EXPECT_FALSE(long_line.request(SHORT + 1, wakes.of("long")));
  // Four short shares fill the reserve; a fifth waits like any other.
  std::vector<std::unique_ptr<LineShare>> shorts;
  for (int i = 0; i < 4; ++i) {
    shorts.push_back(std::make_unique<LineShare>(&budget));
    EXPECT_TRUE(shorts.back()->request(SHORT, nullptr)) << i;
  }
  EXPECT_EQ(budget.used(), LIMIT);
  LineShare fifth(&budget);
  EXPECT_FALSE(fifth.request(STEP, wakes.of("fifth")));
  // Once there is room the short one goes first: the long one does not fit beside the holder.
  shorts.clear();
  EXPECT_EQ(wakes.order, std::vector<std::string>{"fifth"});
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"fifth", "long"}));
}

TEST(LineBudget, AWholeShortLineWaitsAheadOfTheOthers) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare unfinished(&budget);
  LineShare whole(&budget);
  // Long lines hold 112 steps, short ones the other 16, the last step of them in `last`.
  ASSERT_TRUE(holder.request(112 * STEP, nullptr));
  std::vector<std::unique_ptr<LineShare>> shorts;
  for (std::size_t steps : {4, 4, 4, 3}) {
    shorts.push_back(std::make_unique<LineShare>(&budget));
    ASSERT_TRUE(shorts.back()->request(steps * STEP, nullptr));
  }
  auto last = std::make_unique<LineShare>(&budget);
  ASSERT_TRUE(last->request(STEP, nullptr));
  EXPECT_FALSE(unfinished.request(STEP, wakes.of("unfinished")));
  EXPECT_FALSE(whole.request(STEP, wakes.of("whole"), true));
  // Room for one: the whole line is served first.
  last.reset();
  EXPECT_EQ(wakes.order, std::vector<std::string>{"whole"});
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"whole", "unfinished"}));
}

TEST(LineBudget, ATurnComesAfterEveryShareThatWaits) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare holder(&budget);
  LineShare waiter(&budget);
  LineShare worker(&budget);
  // With room and nobody waiting, a turn is one more step at once.
  EXPECT_TRUE(worker.request_turn(wakes.of("unused")));
  EXPECT_EQ(worker.held(), STEP);
  ASSERT_TRUE(worker.request(0, nullptr));
  ASSERT_TRUE(holder.request(100 * STEP, nullptr));
  EXPECT_FALSE(waiter.request(20 * STEP, wakes.of("waiter")));
  // A step would fit, even as a short share, but the turn waits behind the waiter.
  EXPECT_FALSE(worker.request_turn(wakes.of("worker")));
  EXPECT_EQ(budget.waiting(), 2u);
  ASSERT_TRUE(holder.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"waiter", "worker"}));
  EXPECT_EQ(budget.used(), 21 * STEP);
}

TEST(LineBudget, WhenEveryHolderWaitsTheFirstGoesOverTheLimit) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare a(&budget);
  LineShare b(&budget);
  ASSERT_TRUE(a.request(50 * STEP, nullptr));
  ASSERT_TRUE(b.request(50 * STEP, nullptr));
  EXPECT_FALSE(a.request(100 * STEP, wakes.of("a")));
  EXPECT_TRUE(wakes.order.empty());  // b may still finish its line
  EXPECT_FALSE(b.request(100 * STEP, wakes.of("b")));
  // Both wait on each other: a, the first, may go over the limit until its line is done.
  EXPECT_EQ(wakes.order, std::vector<std::string>{"a"});
  EXPECT_EQ(budget.used(), 150 * STEP);
  EXPECT_TRUE(a.request(200 * STEP, nullptr));
  // Its line done, it takes its turn at once although b waits.
  EXPECT_TRUE(a.request_turn(wakes.of("a's turn")));
  ASSERT_TRUE(a.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(budget.used(), 100 * STEP);
}

TEST(LineBudget, ALineLongerThanTheWholeBudgetIsStillServed) {
  LineBudget budget(10 * STEP);
  Wakes wakes;
  LineShare share(&budget);
  LineShare other(&budget);
  EXPECT_FALSE(share.request(50 * STEP, wakes.of("share")));
  EXPECT_EQ(wakes.order, std::vector<std::string>{"share"});
  // Meanwhile others wait for it to finish.
  EXPECT_FALSE(other.request(5 * STEP, wakes.of("other")));
  ASSERT_TRUE(share.request(0, nullptr));
  EXPECT_EQ(wakes.order, (std::vector<std::string>{"share", "other"}));
}

TEST(LineBudget, AShareThatEndsGivesBackAndLeavesTheQueue) {
  LineBudget budget(LIMIT);
  Wakes wakes;
  LineShare last(&budget);
  {
    LineShare holder(&budget);
    ASSERT_TRUE(holder.request(112 * STEP, nullptr));
    {
      LineShare gone(&budget);
      EXPECT_FALSE(gone.request(50 * STEP, wakes.of("gone")));
      EXPECT_FALSE(last.request(50 * STEP, wakes.of("last")));
    }
    EXPECT_TRUE(wakes.order.empty());
  }
  EXPECT_EQ(wakes.order, std::vector<std::string>{"last"});
  EXPECT_EQ(budget.used(), 50 * STEP);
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
