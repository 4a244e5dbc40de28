// The one directory walker of the engine: listing a directory, the sequential depth-first
// walk of a tree, and the record of the directories one walk has listed, so that no walk
// lists a directory twice, however many links lead to it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/file_identity.h"

namespace engine {

// The directories one walk has listed. Safe from any number of threads: one mutex, held
// for one insertion.
class ListedDirectories {
 public:
  // True the first time `identity` is claimed, false ever after.
  bool claim(FileIdentity identity);

 private:
  std::mutex mutex_;
  std::unordered_set<FileIdentity, FileIdentityHash> listed_;
};

struct WalkOptions {
  // Descend into links to directories (each directory is still listed once per walk).
  bool follow_directory_links = false;
};

struct WalkEntry {
  const std::string& path;  // root joined with the names below it
  std::string_view name;    // the final component
  // A directory, or a link to one when WalkOptions follow links. The walk descends into it
  // unless another path to the same directory was listed before.
  bool is_directory;
  bool is_regular_file;  // links followed; false when the status cannot be queried
};

// Visits every entry below `root` depth-first, a directory before its contents, in the
// order the system lists each directory. Directory links are descended only as `options`
// say, except a root that is itself a link. Each directory (by device and inode) is listed
// at most once, under the first path that reaches it; a later path to it is visited as an
// entry but not descended. Unreadable entries (a missing root included) are skipped without
// a report. A root that is not a directory is visited as the one entry. `visit` returns
// false to stop the walk. Blocks for the whole walk.
void walk_tree(const std::string& root, const WalkOptions& options,
               const std::function<bool(const WalkEntry&)>& visit);
void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit);

// One entry of a directory listing, before any status query.
struct ListedEntry {
  std::string_view name;  // followed by a NUL in memory, so name.data() is a C string
  bool is_directory;      // a directory that is not a link
  bool is_link;           // a symbolic link: is_regular_following_links tells what it names
  bool is_regular;        // a regular file that is not a link
  int directory_fd;       // the listed directory, for *at calls during the visit only
};

// How a listing went: false when the directory could not be opened.
struct Listing {
  int open_error = 0;  // errno of opening the directory; 0 when it was opened
  int read_error = 0;  // errno of reading its entries; 0 when every entry was read
  explicit operator bool() const { return open_error == 0; }
};

// Calls `visit` for each entry of the directory `dir` in listing order ("." and ".." left
// out), without descending. The type comes from the listing where it can (no status query),
// else from lstat; an entry whose type cannot be learnt is left out. With `listed`, a
// directory that another listing of the same walk has claimed is not listed again (nothing
// is visited). The directory is closed before returning.
Listing list_directory(const std::string& dir, const std::function<void(const ListedEntry&)>& visit,
                       ListedDirectories* listed = nullptr);

// `dir` joined with `name` by one '/', none when `dir` already ends in one. An empty `dir`
// is the working directory: `name` alone (never "/name", which would name the root's entry).
std::string join_path(const std::string& dir, std::string_view name);

// The path of entry `name` relative to the walk's root, below the relative path `parent`
// ("" for the root itself); the name is taken as lossy UTF-8.
std::string child_relative(const std::string& parent, std::string_view name);

// The canonical form of `path` (links resolved, "." and ".." removed), or `path` as given
// when it cannot be resolved.
std::string canonical_or_given(const std::string& path);

// True when `path` names a regular file, links followed.
bool is_regular_following_links(const std::string& path);

// The extension of a file name: the text after its last '.', empty when there is none or
// when the only '.' is the first character.
std::string_view file_extension(std::string_view name);

}  // namespace engine
