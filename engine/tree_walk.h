// The directory walk of the static index and the call-graph fingerprint.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace engine {

struct WalkEntry {
  const std::string& path;  // root joined with the names below it
  std::string_view name;    // the final component
  bool is_directory;        // a directory entry that is not a link
  bool is_regular_file;     // links followed; false when the status cannot be queried
};

// Visits every entry below `root` depth-first, a directory before its contents, in the
// order the system lists each directory. Directory links are not descended, except a root
// that is itself a link. Unreadable entries (a missing root included) are skipped without
// a report. A root that is not a directory is visited as the one entry. `visit` returns
// false to stop the walk. Blocks for the whole walk.
void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit);

// The extension of a file name: the text after its last '.', empty when there is none or
// when the only '.' is the first character.
std::string_view file_extension(std::string_view name);

}  // namespace engine
