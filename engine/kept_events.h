// The kept index's side of inotify: which file systems report their changes, the watches
// all kept roots may hold, and the queued events gathered into the changes a root applies.
//
// The events ask for this:
//   - an entry created, deleted or moved in a directory: the directory is listed again (the
//     order of a listing may change with any insertion), and the named entry is taken anew;
//   - a source file of the mode written or its attributes changed: the file is read again;
//   - a directory's attributes changed (permissions decide what lies below): the directory
//     is built again with everything below it;
//   - the queue overflowed, the root itself changed or went, or a file system was unmounted:
//     the index is built anew.
#pragma once

#include <sys/inotify.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace engine {

// What the watch on each kept file asks for: a change of its attributes, which a new hard
// link to it (from anywhere) raises on the file alone, never on its directory.
constexpr uint32_t FILE_WATCH_MASK = IN_ATTRIB | IN_DONT_FOLLOW;

// What every watch of a listed directory asks for.
constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// True when `path` lies on a file system whose changes all raise inotify events (a local
// one; a network or FUSE file system may change without any).
bool reports_events(const std::string& path);

// The watches all kept roots hold together, against a budget (by default half the per-user
// limit, so that other programs of the same user, editors and build tools, keep theirs).
// Any thread.
bool watch_budget_reached();
// Files' own watches take only the first half of the budget, so that the directories of
// other roots still find watches; a file beyond it is kept without one.
bool file_watch_budget_reached();
void add_held_watches(std::size_t count);
void remove_held_watches(std::size_t count);

// What the queued events ask for in one watched directory.
struct DirChange {
  bool relist = false;
  std::unordered_set<std::string> names;  // entries to take anew
};

struct Changes {
  std::unordered_map<int, DirChange> dirs;  // by watch
  std::vector<int> ignored;                 // watches the kernel dropped
  std::vector<int> files;                   // watches of files whose attributes changed
  bool empty() const { return dirs.empty() && ignored.empty() && files.empty(); }
};

// What an event's watch belongs to.
enum class WatchedDir { none, root, below_root, file };  // none: a watch given up already

// True when a file named `name` is a source file of `mode`: a *.java file, or in the syntax
// mode one of the syntax map's grammars.
bool is_kept_source(std::string_view name, KeptMode mode);

// Notes one event of an index in `mode` in `changes`; false when the index must be built
// anew.
bool note_event(const inotify_event& event, WatchedDir dir, Changes& changes,
                KeptMode mode = KeptMode::regex);

// Reads the events queued on the inotify instance `fd` now and passes each to `visit`.
// False when the queue cannot be read or `visit` returns false. Does not block.
bool read_queued_events(int fd, const std::function<bool(const inotify_event&)>& visit);

}  // namespace engine
