#include "engine/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace engine {

namespace {

struct OwnedEntry {
  std::string name;
  bool is_directory;
  bool is_link;
  bool is_regular;
};

// Returns false when the visitor asked to stop. A directory's listing is read whole and
// closed before its subdirectories are walked, so the depth of a tree costs no descriptors.
bool walk_directory(const std::string& dir, const std::function<bool(const WalkEntry&)>& visit) {
  std::vector<OwnedEntry> entries;
  list_directory(dir, [&](const ListedEntry& e) {
    entries.push_back(OwnedEntry{std::string(e.name), e.is_directory, e.is_link, e.is_regular});
  });
  std::string path;
  for (const OwnedEntry& e : entries) {
    path = join_path(dir, e.name);
    bool is_regular = e.is_regular || (e.is_link && is_regular_following_links(path));
    if (!visit(WalkEntry{path, e.name, e.is_directory, is_regular})) return false;
    // A directory's contents follow its own entry directly (depth-first).
    if (e.is_directory && !walk_directory(path, visit)) return false;
  }
  return true;
}

}  // namespace

bool list_directory(const std::string& dir, const std::function<void(const ListedEntry&)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    visit(ListedEntry{name, type == DT_DIR, type == DT_LNK, type == DT_REG});
  }
  ::closedir(d);
  return true;
}

std::string join_path(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_regular_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void walk_tree(const std::string& root, const std::function<bool(const WalkEntry&)>& visit) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return;  // missing root: nothing to visit
  if (S_ISDIR(st.st_mode)) {
    walk_directory(root, visit);
    return;
  }
  std::string_view name = root;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  visit(WalkEntry{root, name, false, S_ISREG(st.st_mode)});
}

std::string_view file_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace engine
