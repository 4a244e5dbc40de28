// The one path rule of the tools: a relative `path` or `target` starts at the project root,
// and the paths in answers are relative to the project root too.
#pragma once

#include <string>

namespace mcp {

// `argument` as a path: itself when absolute, else joined to `root`; lexically normal and
// without a trailing separator.
std::string resolve_under(const std::string& root, const std::string& argument);

// Whether `path` is `root` or lies below it once links are followed (as far as the path
// exists), so that "../" and a link out of the tree are both outside.
bool is_inside(const std::string& root, const std::string& path);

// What to put before a path an action gave relative to `base` to make it relative to
// `root`: "" when `base` is the root, "sub/dir/" below it, and `base` + "/" (absolute)
// anywhere else.
std::string answer_prefix(const std::string& root, const std::string& base);

// `path` as an answer shows it: relative to `root` when below it, else as it is.
std::string display_path(const std::string& root, const std::string& path);

}  // namespace mcp
