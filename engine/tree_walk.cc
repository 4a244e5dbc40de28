/*
 * Lists directories and walks trees depth-first on top of that listing. walk_tree makes one
 * ListedDirectories for the walk and hands it down through walk_directory to list_directory, which
 * claims a directory's identity before reading it; this is what ends the walk when followed links
 * form a loop. A false from the visitor passes up through the recursion and stops the walk. Errors
 * go into the returned Listing, which walk_directory ignores, so an unreadable directory
 * contributes only the entries that could be read.
 */
#include "engine/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/engine.h"

namespace engine {

namespace {

// A copy of a ListedEntry that outlives the listing: the name there points into the dirent, which
// is gone once the directory is closed.
struct OwnedEntry {
  std::string name;
  bool is_directory;
  bool is_link;
  bool is_regular;
};

// Returns false when the visitor asked to stop. A directory's listing is read whole and
// closed before its subdirectories are walked, so the depth of a tree costs no descriptors.
bool walk_directory(const std::string& dir, const WalkOptions& options, ListedDirectories& listed,
                    const std::function<bool(const WalkEntry&)>& visit) {
  std::vector<OwnedEntry> entries;
  list_directory(
      dir,
      [&](const ListedEntry& e) {
        entries.push_back(OwnedEntry{std::string(e.name), e.is_directory, e.is_link, e.is_regular});
      },
      &listed);
  std::string path;
  for (const OwnedEntry& e : entries) {
    path = join_path(dir, e.name);
    bool is_directory = e.is_directory;
    bool is_regular = e.is_regular;
    if (e.is_link) {
      struct stat st;
      // A link that leads nowhere keeps the listing's values, neither directory nor regular file,
      // and is still visited.
      if (::stat(path.c_str(), &st) == 0) {
        is_regular = S_ISREG(st.st_mode);
        is_directory = options.follow_directory_links && S_ISDIR(st.st_mode);
      }
    }
    if (!visit(WalkEntry{path, e.name, is_directory, is_regular})) return false;
    // A directory's contents follow its own entry directly (depth-first).
    if (is_directory && !walk_directory(path, options, listed, visit)) return false;
  }
  return true;
}

}  // namespace

bool ListedDirectories::claim(FileIdentity identity) {
  std::lock_guard lock(mutex_);
  return listed_.insert(identity).second;
}

Listing list_directory(const std::string& dir, const std::function<void(const ListedEntry&)>& visit,
                       ListedDirectories* listed) {
  Listing outcome;
  auto give_up = [&](int fd) {
    // errno is saved before close, which may change it.
    outcome.open_error = errno;
    if (fd >= 0) ::close(fd);
    return outcome;
  };
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return give_up(fd);
  if (listed) {
    // The identity of what was opened, not of what the path names by now.
    struct stat own;
    if (::fstat(fd, &own) != 0) return give_up(fd);
    // A directory claimed earlier returns with both errors 0, so the caller sees one that opened
    // and had no entries.
    if (!listed->claim(identity_of(own))) {
      ::close(fd);
      return outcome;
    }
  }
  // On success d owns fd and closedir closes it; on failure fd is still open and give_up closes
  // it.
  DIR* d = ::fdopendir(fd);
  if (!d) return give_up(fd);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared each round because visit may have set it.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      outcome.read_error = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems report no type. The entry itself is queried, not what it points at, so a
    // link is still seen as a link.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    visit(ListedEntry{name, type == DT_DIR, type == DT_LNK, type == DT_REG, ::dirfd(d)});
  }
  ::closedir(d);
  return outcome;
}

std::string join_path(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string child_relative(const std::string& parent, std::string_view name) {
  std::string text = lossy_utf8(name);
  return parent.empty() ? text : parent + '/' + text;
}

std::string canonical_or_given(const std::string& path) {
  // realpath allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : path;
}

bool is_regular_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void walk_tree(const std::string& root, const WalkOptions& options,
               const std::function<bool(const WalkEntry&)>& visit) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return;  // missing root: nothing to visit
  if (S_ISDIR(st.st_mode)) {
    ListedDirectories listed;
    walk_directory(root, options, listed, visit);
    return;
  }
  std::string_view name = root;
  // For "a/b.txt" the name is "b.txt"; a root without a slash is its own name.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  visit(WalkEntry{root, name, false, S_ISREG(st.st_mode)});
}

void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit) {
  walk_tree(root, WalkOptions{}, visit);
}

std::string_view file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz", while ".profile" and "name." both give an empty extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace engine
