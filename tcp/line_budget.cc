/*
 * Shares one byte limit among connections, with a single mutex guarding the totals, the queue and
 * the fields of each share. A request is either granted on the spot or queued, and each give-back,
 * queueing or share destruction runs serve_waiting to hand out the room there is. Wake-ups are
 * collected under the lock and called after it is released, because a wake-up that asks for room
 * again would otherwise lock the same mutex twice.
 */
#include "tcp/line_budget.h"

#include <algorithm>
#include <cstdlib>

#include "engine/engine.h"

namespace adapter {

std::size_t LineBudget::used() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return used_;
}

std::size_t LineBudget::waiting() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_.size();
}

// Room is judged by what everyone would hold afterwards, short shares included. With a long limit
// of 112 steps and 100 in use, a share growing from 20 to 30 gives 110 and fits. Subtracting first
// cannot wrap, since used_ includes held_.
bool LineBudget::fits(const LineShare& share, std::size_t wanted) const {
  std::size_t room = wanted <= SHORT_SHARE_BYTES ? limit_ : long_limit_;
  return over_budget_ == &share || used_ - share.held_ + wanted <= room;
}

void LineBudget::grant(LineShare& share, std::size_t wanted) {
  used_ = used_ - share.held_ + wanted;
  share.held_ = wanted;
}

LineBudget::Wakes LineBudget::serve_waiting() {
  Wakes wakes;
  bool long_blocked = false;  // a long line did not fit: those after it wait behind it
  for (auto at = waiting_.begin(); at != waiting_.end();) {
    LineShare* share = *at;
    // A turn never counts as short, even when it wants a single step, so it cannot overtake a
    // blocked long line.
    bool is_short = share->wanted_ <= SHORT_SHARE_BYTES && !share->in_turn_;
    if (long_blocked && !is_short) {
      ++at;
      continue;
    }
    if (!fits(*share, share->wanted_)) {
      // Nobody holding memory can go on without more: let the first one exceed the limit.
      bool stuck = at == waiting_.begin() && over_budget_ == nullptr && held_by_waiting_ == used_;
      if (!stuck) {
        long_blocked = long_blocked || !is_short;
        ++at;
        continue;
      }
      over_budget_ = share;
    }
    at = waiting_.erase(at);
    // Must come before grant(), which overwrites held_ with the new amount.
    held_by_waiting_ -= share->held_;
    grant(*share, share->wanted_);
    share->waiting_ = false;
    share->in_turn_ = false;
    wakes.push_back(std::move(share->wake_));
  }
  return wakes;
}

bool LineShare::request(std::size_t bytes, std::function<void()> wake, bool ahead) {
  if (!budget_) return true;
  // Rounded up to whole steps: 1 byte becomes 16384, and 16385 becomes 32768.
  std::size_t wanted = granted_for(bytes);
  LineBudget& budget = *budget_;
  LineBudget::Wakes wakes;
  bool granted = true;
  {
    std::lock_guard<std::mutex> guard(budget.mutex_);
    // Asking for no more than is held always succeeds and ends the right to exceed the limit, even
    // when the amount stays the same.
    if (wanted <= held_) {
      budget.grant(*this, wanted);
      if (budget.over_budget_ == this) budget.over_budget_ = nullptr;
      wakes = budget.serve_waiting();
    } else if (budget.over_budget_ == this ||
               ((held_ > 0 || wanted <= SHORT_SHARE_BYTES || budget.waiting_.empty()) &&
                budget.fits(*this, wanted))) {
      // A line under way may grow while it fits, and a short one is served at once; a new
      // long one queues behind those waiting.
      budget.grant(*this, wanted);
    } else if (!wake) {
      granted = false;
    } else {
      granted = false;
      // The wake-up may run before this call returns false, because queueing this share can be
      // what lets it or an earlier one be served.
      wakes = budget.enqueue(*this, wanted, std::move(wake), ahead);
    }
  }
  for (auto& wake_one : wakes) wake_one();
  return granted;
}

bool LineShare::request_turn(std::function<void()> wake) {
  if (!budget_) return true;
  std::size_t wanted = held_ + GRANT_STEP_BYTES;
  LineBudget& budget = *budget_;
  LineBudget::Wakes wakes;
  bool granted = true;
  {
    std::lock_guard<std::mutex> guard(budget.mutex_);
    // The one share past the budget goes on until it is done: everyone else waits for it.
    if (budget.over_budget_ == this || (budget.waiting_.empty() && budget.fits(*this, wanted))) {
      budget.grant(*this, wanted);
    } else {
      granted = false;
      in_turn_ = true;
      wakes = budget.enqueue(*this, wanted, std::move(wake), false);
    }
  }
  for (auto& wake_one : wakes) wake_one();
  return granted;
}

LineBudget::Wakes LineBudget::enqueue(LineShare& share, std::size_t wanted,
                                      std::function<void()> wake, bool ahead) {
  share.waiting_ = true;
  share.wanted_ = wanted;
  share.wake_ = std::move(wake);
  if (ahead) {
    waiting_.push_front(&share);
  } else {
    waiting_.push_back(&share);
  }
  held_by_waiting_ += share.held_;
  // A new waiter can complete the deadlock that serve_waiting breaks. With a limit of 128 steps,
  // two shares hold 50 each and want 100: once the second queues, all 100 used steps belong to
  // waiters, so the first is let through and usage reaches 150.
  return serve_waiting();
}

LineShare::~LineShare() {
  if (!budget_) return;
  LineBudget& budget = *budget_;
  LineBudget::Wakes wakes;
  {
    std::lock_guard<std::mutex> guard(budget.mutex_);
    // A waiting share must leave the queue before its memory goes, and its held bytes leave the
    // waiting total while held_ still has them.
    if (waiting_) {
      auto& queue = budget.waiting_;
      queue.erase(std::find(queue.begin(), queue.end(), this));
      budget.held_by_waiting_ -= held_;
    }
    budget.grant(*this, 0);
    if (budget.over_budget_ == this) budget.over_budget_ = nullptr;
    wakes = budget.serve_waiting();
  }
  for (auto& wake_one : wakes) wake_one();
}

std::size_t default_line_budget() { return engine::usable_memory() / 8; }

std::size_t line_budget_from_environment() {
  if (const char* value = std::getenv(LINE_BUDGET_VARIABLE)) {
    if (auto bytes = parse_byte_count(value)) return *bytes;
  }
  return default_line_budget();
}

std::optional<std::size_t> parse_byte_count(const std::string& text) {
  // Nineteen digits stay below 2^64, so the multiplication below cannot overflow a 64-bit size_t.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace adapter
