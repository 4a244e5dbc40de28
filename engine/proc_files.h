// What the kernel's files under /proc tell the engine: its limits, this process's
// descriptors and mount table, and the state of other processes. The one place that reads
// /proc (control_group.h reads the control group's files through it).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The per-user inotify watch limit (/proc/sys/fs/inotify/max_user_watches); std::nullopt
// when it cannot be read.
std::optional<long> inotify_watch_limit();

// The whole of a small file whose size its metadata does not tell (those of /proc and
// /sys); empty when it cannot be read.
std::string small_file_text(const std::string& path);

// A path that names the file open as this process's descriptor `fd` (exactly that inode,
// whatever its names are by now), for the *at calls that take AT_SYMLINK_FOLLOW.
std::string descriptor_path(int fd);

// A number that changes whenever this process's mount table has changed since the previous
// call (/proc/self/mountinfo is pollable for it); 0 when the table cannot be watched, and
// then every call returns a new number. One poll, no read. Any thread.
uint64_t mount_table_generation();

// The mount points at `root` or below it in this process's mount table, sorted; each as the
// table spells it with its escapes undone. Empty when the table cannot be read.
std::vector<std::string> mount_points_under(const std::string& root);

// The mount points named by the text of a mount table (mountinfo's fifth field).
std::vector<std::string> mount_points_of(std::string_view mountinfo);

// One process as /proc/{pid}/stat shows it.
struct ProcessStatus {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', ...; 'Z' for a zombie, 'X' for a dead one
  pid_t parent = 0;
  pid_t group = 0;  // the process group
  uint64_t cpu_ticks = 0;  // processor time used, user and system, in clock ticks
  uint64_t resident_pages = 0;
};

// True when the environment of process `pid` holds the entry `entry` ("NAME=value"),
// exactly; false when it does not or cannot be read.
bool environment_has(pid_t pid, std::string_view entry);

// True when `test` holds for one of the processes /proc lists (the status of each is read
// as the listing reaches it; those that end meanwhile are left out). Stops at the first.
bool any_process(const std::function<bool(const ProcessStatus&)>& test);

// The processor time the running processes of the group `group` have used, in clock ticks
// (sysconf(_SC_CLK_TCK) a second); 0 for an id that names no group of this client's.
uint64_t group_cpu_ticks(pid_t group);

// The resident memory of the processes of process group `group` together, in bytes; 0 for
// no group (1 or less).
uint64_t group_resident_bytes(pid_t group);

}  // namespace engine
