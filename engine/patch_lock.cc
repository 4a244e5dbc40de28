#include "patch_lock.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace engine {

namespace {

// One mutex guards the set of held files; waiters sleep on one condition variable and
// re-check their own file when any lock is released. Patches are few and long compared
// with a wake-up, so waking every waiter costs nothing that matters.
struct LockTable {
  std::mutex mutex;
  std::condition_variable released;
  std::set<FileIdentity> held;
};

LockTable& lock_table() {
  static LockTable table;
  return table;
}

}  // namespace

FileLock::FileLock(FileIdentity file) : file_(file) {
  LockTable& table = lock_table();
  std::unique_lock<std::mutex> guard(table.mutex);
  table.released.wait(guard, [&] { return !table.held.contains(file_); });
  table.held.insert(file_);
}

FileLock::~FileLock() {
  LockTable& table = lock_table();
  {
    std::lock_guard<std::mutex> guard(table.mutex);
    table.held.erase(file_);
  }
  table.released.notify_all();
}

std::size_t locked_file_count() {
  LockTable& table = lock_table();
  std::lock_guard<std::mutex> guard(table.mutex);
  return table.held.size();
}

}  // namespace engine
