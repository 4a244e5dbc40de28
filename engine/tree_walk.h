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

// One entry of a directory listing, before any status query.
struct ListedEntry {
  std::string_view name;
  bool is_directory;  // a directory that is not a link
  bool is_link;       // a symbolic link: is_regular_following_links tells what it names
  bool is_regular;    // a regular file that is not a link
};

// Calls `visit` for each entry of the directory `dir` in listing order ("." and ".." left
// out), without descending. The type comes from the listing where it can (no status query),
// else from lstat; an entry whose type cannot be learnt is left out. Returns false when
// the directory cannot be opened. The directory is closed before returning.
bool list_directory(const std::string& dir, const std::function<void(const ListedEntry&)>& visit);

// `dir` joined with `name` by one '/'.
std::string join_path(const std::string& dir, std::string_view name);

// True when `path` names a regular file, links followed.
bool is_regular_following_links(const std::string& path);

// The extension of a file name: the text after its last '.', empty when there is none or
// when the only '.' is the first character.
std::string_view file_extension(std::string_view name);

}  // namespace engine
