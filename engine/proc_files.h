// What the kernel's files under /proc tell the engine: its limits, this process's memory
// bound and descriptors, and the state of other processes. The one place that reads /proc.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace engine {

// The per-user inotify watch limit (/proc/sys/fs/inotify/max_user_watches); std::nullopt
// when it cannot be read.
std::optional<long> inotify_watch_limit();

// The lowest "memory.max" on the way from this process's control group (version 2, named in
// /proc/self/cgroup) up to the root of the hierarchy; std::nullopt when there is none (no
// version 2 group, or "max" all the way up).
std::optional<std::size_t> control_group_memory_limit();

// A path that names the file open as this process's descriptor `fd` (exactly that inode,
// whatever its names are by now), for the *at calls that take AT_SYMLINK_FOLLOW.
std::string descriptor_path(int fd);

// One process as /proc/{pid}/stat shows it.
struct ProcessStatus {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', ...; 'Z' for a zombie, 'X' for a dead one
  pid_t parent = 0;
  pid_t group = 0;  // the process group
};

// True when `test` holds for one of the processes /proc lists (the status of each is read
// as the listing reaches it; those that end meanwhile are left out). Stops at the first.
bool any_process(const std::function<bool(const ProcessStatus&)>& test);

}  // namespace engine
