/*
 * Reads process, mount and inotify facts from /proc. Processes are found by listing /proc and
 * parsing each numeric entry's stat file; any_process hands them to a callback, and the group
 * totals are sums built on it. Mount points come from parsing mountinfo, while a separate counter
 * tells callers when the mount table has changed. A process can end between the listing and the
 * read, so an unreadable entry is skipped, not reported.
 */
#include "engine/proc_files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/tree_walk.h"

namespace engine {

namespace {

// The status of the process whose /proc entry is `name`; std::nullopt when it is no
// process or cannot be read.
std::optional<ProcessStatus> process_status(std::string_view name) {
  // Process entries are decimal numbers without a leading zero, so names such as "self" or
  // "meminfo" are dropped without opening a file.
  if (name.empty() || name[0] < '1' || name[0] > '9') return std::nullopt;
  std::string path = "/proc/" + std::string(name) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[512];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  text[n] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
  const char* close_paren = std::strrchr(text, ')');
  ProcessStatus status;
  int parent = 0, group = 0;
  unsigned long user = 0, system = 0;
  long resident = 0;
  // ... pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice num_threads itrealvalue starttime vsize rss ...
  if (!close_paren ||
      std::sscanf(close_paren + 1,
                  " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %*d %*d %*d %*d %*d %*d"
                  " %*u %*u %ld",
                  &status.state, &parent, &group, &user, &system, &resident) < 3) {
    // State, parent and group are required. The fields marked with * are not counted by sscanf,
    // and if the text ends early the times and the resident size stay 0.
    return std::nullopt;
  }
  status.resident_pages = resident > 0 ? static_cast<uint64_t>(resident) : 0;
  status.pid = static_cast<pid_t>(std::atoi(text));
  status.parent = parent;
  status.group = group;
  status.cpu_ticks = uint64_t{user} + uint64_t{system};
  return status;
}

}  // namespace

std::optional<long> inotify_watch_limit() {
  long limit = 0;
  std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re");
  if (!f) return std::nullopt;
  bool read = std::fscanf(f, "%ld", &limit) == 1;
  std::fclose(f);
  if (!read) return std::nullopt;
  return limit;
}

uint64_t mount_table_generation() {
  static std::mutex mutex;
  // -2 means not opened yet. A failed open leaves -1 and is not tried again. The descriptor is
  // never closed, because changes are reported relative to an open one.
  static int fd = -2;
  static uint64_t generation = 1;
  std::lock_guard lock(mutex);
  if (fd == -2) fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  // Without the file a change cannot be noticed, so each call returns a new number and callers see
  // the table as changed.
  if (fd < 0) return ++generation;
  // The first poll of a fresh descriptor reports nothing; each later change reports once.
  pollfd p{fd, POLLPRI, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLPRI))) ++generation;
  return generation;
}

namespace {

// A mountinfo field with its octal escapes ("\040" for a space) undone.
std::string unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The first digit is at most 3, so the value fits a byte: "\040" gives 0 * 64 + 4 * 8 + 0 =
    // 32, a space. A backslash without three such digits is copied as it is.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> mount_points_of(std::string_view mountinfo) {
  std::vector<std::string> points;
  while (!mountinfo.empty()) {
    std::size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // id parent major:minor root mount-point ...
    for (int field = 0; field < 4 && !line.empty(); ++field) {
      std::size_t space = line.find(' ');
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    // Lines with fewer than five fields are skipped. From "21 1 8:1 / /data rw" the loop above
    // leaves "/data rw", and the part before the space is the mount point. Unescaping comes after
    // the split, or a space in a name would end it early.
    if (line.empty()) continue;
    points.push_back(unescaped(line.substr(0, line.find(' '))));
  }
  return points;
}

std::vector<std::string> mount_points_under(const std::string& root) {
  std::vector<std::string> under;
  std::string table = small_file_text("/proc/self/mountinfo");
  // The closing slash keeps siblings out: for "/srv" the prefix "/srv/" accepts "/srv/a" but not
  // "/srv2".
  std::string prefix = root;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  for (std::string& point : mount_points_of(table)) {
    if (point == root || point.starts_with(prefix)) under.push_back(std::move(point));
  }
  std::sort(under.begin(), under.end());
  return under;
}

// Reads until nothing more comes instead of asking for the size, which /proc files report as 0. A
// file that cannot be opened gives the same empty text as an empty one.
std::string small_file_text(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "re")) {
    char chunk[8192];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, f)) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

bool environment_has(pid_t pid, std::string_view entry) {
  std::string environment = small_file_text("/proc/" + std::to_string(pid) + "/environ");
  std::string_view rest = environment;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    // The whole "NAME=value" entry has to be equal; a name alone or the start of a value does not
    // match.
    if (rest.substr(0, end) == entry) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool any_process(const std::function<bool(const ProcessStatus&)>& test) {
  bool found = false;
  list_directory("/proc", [&](const ListedEntry& e) {
    // The listing itself runs on after a hit, but the remaining entries are neither opened nor
    // tested.
    if (found) return;
    std::optional<ProcessStatus> status = process_status(e.name);
    found = status && test(*status);
  });
  return found;
}

namespace {

// The sum of `field` over the processes of the group `group`; 0 for no group (1 or less).
uint64_t group_total(pid_t group, uint64_t ProcessStatus::*field) {
  uint64_t total = 0;
  if (group <= 1) return total;
  any_process([&](const ProcessStatus& p) {
    if (p.group == group) total += p.*field;
    // Returning false keeps any_process going, so that every process is visited.
    return false;
  });
  return total;
}

}  // namespace

uint64_t group_resident_bytes(pid_t group) {
  return group_total(group, &ProcessStatus::resident_pages) *
         static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

uint64_t group_cpu_ticks(pid_t group) { return group_total(group, &ProcessStatus::cpu_ticks); }

}  // namespace engine
