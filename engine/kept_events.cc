/*
 * Turns raw inotify events into the changes a kept index has to apply, and counts the watches held
 * across roots. read_queued_events drains a descriptor and hands each event to its visitor, while
 * note_event sorts a single event into a Changes; false from either means the events cannot be
 * applied one by one. The watch count and its budget are process-wide atomics. Checking the budget
 * and adding to the count are separate calls, so whoever takes watches must add them and later
 * remove the same number.
 */
#include "engine/kept_events.h"

#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <string_view>

#include "engine/kept_index.h"
#include "engine/proc_files.h"
#include "engine/syntax_declarations.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

std::atomic<std::size_t> watches_in_use{0};
std::atomic<std::size_t> watch_budget{0};  // 0 until read

std::size_t watch_limit() {
  std::size_t budget = watch_budget.load();
  if (budget != 0) return budget;
  long limit = inotify_watch_limit().value_or(0);
  // A limit of 65536 gives a budget of 32768; an unreadable or zero limit falls back to 4096.
  budget = limit > 0 ? static_cast<std::size_t>(limit) / 2 : 4096;
  watch_budget.store(budget);
  return budget;
}

}  // namespace

bool reports_events(const std::string& path) {
  static constexpr unsigned long LOCAL_TYPES[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0x794C7630,  // overlayfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x52654973,  // reiserfs
      0x3153464A,  // jfs
  };
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return false;
  // The width and sign of f_type differ between platforms. A value with its top bit set, such as
  // 0x9123683E, may be sign-extended when widened, so only the low 32 bits are compared.
  auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return std::find(std::begin(LOCAL_TYPES), std::end(LOCAL_TYPES), type) != std::end(LOCAL_TYPES);
}

bool watch_budget_reached() { return watches_in_use >= watch_limit(); }
// Compares the count of all watches, not just those on files: with a budget of 32768, files stop
// getting watches once 16384 of any sort are held.
bool file_watch_budget_reached() { return watches_in_use >= watch_limit() / 2; }
void add_held_watches(std::size_t count) { watches_in_use += count; }
void remove_held_watches(std::size_t count) { watches_in_use -= count; }

// Setting 0 makes the next check work the budget out from the system limit again.
void set_watch_budget(std::size_t watches) { watch_budget = watches; }

bool is_kept_source(std::string_view name, KeptMode mode) {
  return mode == KeptMode::syntax ? syntax_grammar_for(name).has_value()
                                  : file_extension(name) == "java";
}

bool note_event(const inotify_event& event, WatchedDir dir, Changes& changes, KeptMode mode) {
  // Must come before the test for WatchedDir::none: an overflow carries wd -1 and belongs to no
  // watch, so it would otherwise pass as a stale event and the lost changes would go unnoticed.
  if (event.mask & IN_Q_OVERFLOW) return false;
  if (event.mask & IN_IGNORED) {
    changes.ignored.push_back(event.wd);
    return true;
  }
  if (dir == WatchedDir::none) return true;
  if (dir == WatchedDir::file) {
    if (event.mask & IN_ATTRIB) changes.files.push_back(event.wd);
    return true;
  }
  // event.len includes the NUL padding, so the name is taken up to its first NUL.
  std::string_view name = event.len ? std::string_view(event.name) : std::string_view();
  if (name.empty()) {
    // The directory itself; its parent's watch reports the same under its name.
    if (event.mask & IN_UNMOUNT) return false;
    return !(dir == WatchedDir::root && (event.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF)));
  }
  bool is_dir = event.mask & IN_ISDIR;
  if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
    DirChange& change = changes.dirs[event.wd];
    change.relist = true;
    change.names.emplace(name);
  } else if (is_dir ? (event.mask & IN_ATTRIB) != 0 : is_kept_source(name, mode)) {
    // No entry is made for names that do not matter, so Changes::empty() stays true and
    // bring_up_to_date can return without taking the write lock.
    changes.dirs[event.wd].names.emplace(name);
  }
  return true;
}

bool read_queued_events(int fd, const std::function<bool(const inotify_event&)>& visit) {
  int queued = 0;
  // The bytes queued at this moment bound the loop, so a tree that keeps changing cannot hold the
  // reader here.
  if (::ioctl(fd, FIONREAD, &queued) != 0) return false;
  alignas(inotify_event) char buffer[64 * 1024];
  std::size_t left = static_cast<std::size_t>(queued);
  while (left > 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return false;
    // A read may also return events that arrived after the count: with 48 bytes left and 80 read,
    // the minimum brings left to 0 instead of wrapping round.
    left -= std::min(left, static_cast<std::size_t>(n));
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      p += sizeof(inotify_event) + event->len;
      if (!visit(*event)) return false;
    }
  }
  return true;
}

}  // namespace engine
