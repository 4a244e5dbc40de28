// A thread that frees what it is given, so that freeing a large index or map does not delay
// the answer that made it garbage.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// Safe for concurrent use. The thread starts with the first discard; when no thread can be
// started, what is given is freed on the calling thread.
class DiscardThread {
 public:
  // Takes `garbage` and destroys it on the discard thread, later. Does not block on the work.
  void discard(std::shared_ptr<void> garbage);

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::vector<std::shared_ptr<void>> queue_;
  std::jthread thread_;  // last: it stops and is joined before the queue goes
};

}  // namespace engine
