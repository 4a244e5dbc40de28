// detect_tree_language(): the language a tree's files are written in, for graph.calls.
#include <sys/stat.h>

#include "engine/engine.h"
#include "engine/script_files.h"
#include "engine/tree_walk.h"

namespace engine {

std::string detect_tree_language(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "java";
  bool found = false;
  walk_tree(root, WalkOptions{.follow_directory_links = true}, [&](const WalkEntry& entry) {
    found = !entry.is_directory && is_script_extension(file_extension(entry.name));
    return !found;
  });
  return found ? "typescript" : "java";
}

}  // namespace engine
