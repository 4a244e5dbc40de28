// The process-wide budget for memory that connections hold on behalf of their peers: their
// line buffers, what a long line's request holds while it is answered, and answers waiting
// to be written. Everything a connection holds is paid from it; an idle connection holds
// nothing. A connection that needs more than is left stops reading (or writing) until there
// is room, so long lines and large answers are delayed and never lost, while short lines on
// other connections are not delayed by them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace adapter {

// What a connection holds for a short line and its answer. A share asking for no more than
// this is served as soon as it fits, ahead of shares waiting for long lines, and may use the
// reserve that long lines leave free.
inline constexpr std::size_t SHORT_SHARE_BYTES = 64 * 1024;

// Grants are made in steps of this size, so the answer to a short line usually fits in what
// its buffer drew and a request costs one grant and one give-back.
inline constexpr std::size_t GRANT_STEP_BYTES = 16 * 1024;

// The part of the budget, as a divisor of it, that shares holding more than
// SHORT_SHARE_BYTES may not use: long lines never take the room of short ones.
inline constexpr std::size_t SHORT_RESERVE_DIVISOR = 8;

// Sets the budget in bytes (a decimal number); the default is an eighth of the memory.
inline constexpr const char* LINE_BUDGET_VARIABLE = "VORN_LINE_BUDGET_BYTES";

// What answering a decoded envelope line holds beside the line, per byte of the line: the
// request keeps its payload and meta as their text (at most the line), and a handler reads
// at most that much again out of it (a patch's search and replace texts). A long line's
// connection pays that from the budget for as long as its request is being answered.
inline constexpr std::size_t DECODE_BYTES_PER_LINE_BYTE = 2;

class LineShare;

// Safe for concurrent use. Waiting shares are served in the order they asked, short ones
// also past long ones that do not fit yet; a share that holds nothing yet queues behind
// them unless it asks for a short line, one whose line is
// under way grows while it fits (its line, at most MAX_LINE_BYTES, will end and give
// everything back). When every byte of the budget is held by shares that are themselves
// waiting for more (or a single line is longer than the whole budget), the first of them may
// go over the budget until its line is done, so the budget is exceeded by at most one line
// at a time. A share that holds room without waiting makes progress (its peer sends, its
// answer is written or its request ends) or its connection is ended by the stall limits,
// so a wait always ends.
class LineBudget {
 public:
  explicit LineBudget(std::size_t limit)
      : limit_(limit), long_limit_(limit - limit / SHORT_RESERVE_DIVISOR) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // Bytes held by all shares right now.
  std::size_t used() const;
  // Shares waiting for room right now.
  std::size_t waiting() const;

 private:
  friend class LineShare;
  using Wakes = std::vector<std::function<void()>>;

  bool fits(const LineShare& share, std::size_t wanted) const;
  // Queues `share` for `wanted`, last or `ahead` of all; returns the wake-ups to call unlocked.
  Wakes enqueue(LineShare& share, std::size_t wanted, std::function<void()> wake, bool ahead);
  void grant(LineShare& share, std::size_t wanted);
  // Grants what waits in order while it fits; returns the wake-ups to call unlocked.
  Wakes serve_waiting();

  mutable std::mutex mutex_;
  std::size_t limit_;
  std::size_t long_limit_;  // what shares past SHORT_SHARE_BYTES may hold together
  std::size_t used_ = 0;
  std::size_t held_by_waiting_ = 0;
  const LineShare* over_budget_ = nullptr;  // the one share allowed past the limit
  std::deque<LineShare*> waiting_;
};

// One connection's part of a budget. Used by one connection at a time; the wake-up it
// registers is called on whichever thread made room.
class LineShare {
 public:
  // A null budget grants everything.
  explicit LineShare(LineBudget* budget) : budget_(budget) {}
  ~LineShare();  // gives everything back and leaves the queue
  LineShare(const LineShare&) = delete;
  LineShare& operator=(const LineShare&) = delete;

  // True when holding `bytes` is covered as things stand (nothing to ask for or give back).
  bool covers(std::size_t bytes) const { return granted_for(bytes) == held_; }
  // True when holding `bytes` needs nothing more (there may be room to give back).
  bool pays_for(std::size_t bytes) const { return granted_for(bytes) <= held_; }

  // Asks to hold `bytes` in all. Returns true when it is granted at once (giving back always
  // is). Otherwise returns false and calls `wake` exactly once when it has been granted,
  // unless the share is destroyed first; a null `wake` asks only for what can be granted at
  // once, and leaves everything as it was when it cannot. A request `ahead` waits before all
  // others: for a short line that has arrived whole, whose room comes back once it has been
  // answered, so a flood of unfinished lines cannot keep it waiting behind them.
  // REQUIRES: no request is waiting.
  bool request(std::size_t bytes, std::function<void()> wake, bool ahead = false);

  // Asks for one grant step more than is held, behind every share that waits: the turn of
  // work whose answer the share will hold, so no new answer is made while others wait for
  // room to hold theirs. Returns and wakes as request() does.
  // REQUIRES: no request is waiting; `wake` is not null.
  bool request_turn(std::function<void()> wake);

  // Bytes drawn from the budget.
  std::size_t held() const { return held_; }

 private:
  friend class LineBudget;
  static std::size_t granted_for(std::size_t bytes) {
    return (bytes + GRANT_STEP_BYTES - 1) / GRANT_STEP_BYTES * GRANT_STEP_BYTES;
  }

  LineBudget* budget_;
  std::size_t held_ = 0;
  std::size_t wanted_ = 0;  // while waiting
  bool waiting_ = false;
  bool in_turn_ = false;    // waiting for a turn: served in order, never as a short share
  std::function<void()> wake_;
};

// The budget size for this machine: an eighth of the physical memory, or of the memory
// limit of the process's control group when that is lower.
std::size_t default_line_budget();

// LINE_BUDGET_VARIABLE's value when it is a positive decimal number, else
// default_line_budget().
std::size_t line_budget_from_environment();

// The positive decimal number `text`, if it is one.
std::optional<std::size_t> parse_byte_count(const std::string& text);

}  // namespace adapter
