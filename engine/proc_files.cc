#include "engine/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/tree_walk.h"

namespace engine {

namespace {

// The first line of a small file, without its line feed; empty when it cannot be read.
std::string first_line(const std::string& path) {
  std::string line;
  if (std::FILE* f = std::fopen(path.c_str(), "re")) {
    char text[4096];
    if (std::fgets(text, sizeof text, f)) line = text;
    std::fclose(f);
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return line;
}

// The status of the process whose /proc entry is `name`; std::nullopt when it is no
// process or cannot be read.
std::optional<ProcessStatus> process_status(std::string_view name) {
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
  if (!close_paren ||
      std::sscanf(close_paren + 1, " %c %d %d", &status.state, &parent, &group) != 3) {
    return std::nullopt;
  }
  status.pid = static_cast<pid_t>(std::atoi(text));
  status.parent = parent;
  status.group = group;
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

std::optional<std::size_t> control_group_memory_limit() {
  std::string own = first_line("/proc/self/cgroup");
  if (!own.starts_with("0::/")) return std::nullopt;
  std::string group = own.substr(3);
  std::optional<std::size_t> lowest;
  for (;;) {
    std::string max = first_line("/sys/fs/cgroup" + group + "/memory.max");
    char* end = nullptr;
    unsigned long long value = std::strtoull(max.c_str(), &end, 10);
    if (!max.empty() && end && *end == '\0' && (!lowest || value < *lowest)) {
      lowest = static_cast<std::size_t>(value);
    }
    if (group == "/" || group.empty()) return lowest;
    std::size_t slash = group.rfind('/');
    group = slash == 0 ? "/" : group.substr(0, slash);
  }
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool any_process(const std::function<bool(const ProcessStatus&)>& test) {
  bool found = false;
  list_directory("/proc", [&](const ListedEntry& e) {
    if (found) return;
    std::optional<ProcessStatus> status = process_status(e.name);
    found = status && test(*status);
  });
  return found;
}

}  // namespace engine
