#include "engine/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace engine {

namespace {

bool is_regular_following_links(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns false when the visitor asked to stop.
bool walk_directory(const std::string& dir, const std::function<bool(const WalkEntry&)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return true;
  std::vector<std::string> subdirs_in_order;
  std::string path;
  bool keep_going = true;
  while (keep_going) {
    dirent* e = ::readdir(d);
    if (!e) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    bool is_dir = type == DT_DIR;
    bool is_reg = type == DT_REG || (type == DT_LNK && is_regular_following_links(path));
    keep_going = visit(WalkEntry{path, name, is_dir, is_reg});
    // A directory's contents follow its own entry directly (depth-first).
    if (keep_going && is_dir) keep_going = walk_directory(path, visit);
  }
  ::closedir(d);
  return keep_going;
}

}  // namespace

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
