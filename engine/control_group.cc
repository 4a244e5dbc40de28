#include "engine/control_group.h"

#include <algorithm>
#include <cstdio>

namespace engine {

namespace {

// The text of a small file; empty when it cannot be read.
std::string small_file_text(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "re")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
  }
  return text;
}

std::string_view first_line_of(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::vector<std::string> groups_up_from(std::string_view proc_self_cgroup) {
  std::string_view rest = proc_self_cgroup;
  while (!rest.empty()) {
    std::string_view line = first_line_of(rest);
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (!line.starts_with("0::/")) continue;
    std::string group(line.substr(3));
    while (group.size() > 1 && group.back() == '/') group.pop_back();
    std::vector<std::string> groups{group};
    while (group != "/") {
      std::size_t slash = group.rfind('/');
      group = slash == 0 ? "/" : group.substr(0, slash);
      groups.push_back(group);
    }
    return groups;
  }
  return {};
}

std::vector<std::string> control_group_lines(const std::string& file) {
  std::vector<std::string> lines;
  for (const std::string& group : groups_up_from(small_file_text("/proc/self/cgroup"))) {
    std::string base = group == "/" ? "/sys/fs/cgroup/" : "/sys/fs/cgroup" + group + "/";
    std::string text = small_file_text(base + file);
    if (!text.empty()) lines.emplace_back(first_line_of(text));
  }
  return lines;
}

}  // namespace engine
