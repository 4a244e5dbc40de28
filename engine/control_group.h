// The limits of the process's control group (version 2), read from its interface files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// The groups from the process's own one up to the root of the hierarchy, nearest first,
// given the text of /proc/self/cgroup: the path of its "0::" line and each parent of it
// ("/a/b", "/a", "/"). None when no line is of version 2.
std::vector<std::string> groups_up_from(std::string_view proc_self_cgroup);

// The first line (without its line feed) of the interface file `file` (such as
// "memory.max") in each group up from the process's own one, nearest first; a group whose
// file cannot be read gives no line. Blocks for the reads.
std::vector<std::string> control_group_lines(const std::string& file);

// The lowest "memory.max" of those groups; std::nullopt when there is none (no version 2
// group, or "max" all the way up).
std::optional<std::size_t> control_group_memory_limit();

}  // namespace engine
