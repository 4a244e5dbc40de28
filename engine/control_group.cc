/*
 * Finds the limits that apply to this process by walking from its own control group to the root.
 * The group paths come from /proc/self/cgroup, each is turned into a folder below /sys/fs/cgroup,
 * and the memory limit is the minimum over the values read there.
 */
#include "engine/control_group.h"

#include <algorithm>
#include <cstdlib>

#include "engine/proc_files.h"

namespace engine {

namespace {

std::string_view first_line_of(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::vector<std::string> groups_up_from(std::string_view proc_self_cgroup) {
  std::string_view rest = proc_self_cgroup;
  while (!rest.empty()) {
    std::string_view line = first_line_of(rest);
    // The extra 1 drops the line feed; the minimum covers a last line that has none.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (!line.starts_with("0::/")) continue;
    std::string group(line.substr(3));
    while (group.size() > 1 && group.back() == '/') group.pop_back();
    std::vector<std::string> groups{group};
    // "/a/b" becomes "/a", whose only slash is at 0, so "/" follows and ends the loop.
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

std::optional<std::size_t> control_group_memory_limit() {
  std::optional<std::size_t> lowest;
  for (const std::string& max : control_group_lines("memory.max")) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(max.c_str(), &end, 10);
    // "max" fails the end test because no digits are parsed, so an unlimited group leaves the
    // minimum alone.
    if (!max.empty() && end && *end == '\0' && (!lowest || value < *lowest)) {
      lowest = static_cast<std::size_t>(value);
    }
  }
  return lowest;
}

}  // namespace engine
