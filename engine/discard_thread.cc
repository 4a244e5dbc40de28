/*
 * Hands garbage to a lazily started thread through a queue guarded by a mutex, and frees it there
 * in batches.
 */
#include "engine/discard_thread.h"

#include <system_error>
#include <utility>

namespace engine {

void DiscardThread::discard(std::shared_ptr<void> garbage) {
  if (!garbage) return;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(garbage));
    if (!thread_.joinable()) {
      try {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
      } catch (const std::system_error&) {
        // No thread to be had: free here.
        auto queue = std::move(queue_);
        queue_.clear();
        return;
      }
    }
  }
  ready_.notify_one();
}

void DiscardThread::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // After a stop request the wait still returns true while the queue holds something, so what
  // remains is freed before the thread ends.
  while (ready_.wait(lock, stop, [&] { return !queue_.empty(); })) {
    auto batch = std::move(queue_);
    queue_.clear();
    // Destructors run unlocked, so callers of discard() need not wait for them.
    lock.unlock();
    batch.clear();
    lock.lock();
  }
}

}  // namespace engine
