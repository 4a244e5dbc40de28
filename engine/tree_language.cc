// detect_tree_language(): the language a tree's files are written in, for graph.calls.
#include <sys/stat.h>

#include "engine/engine.h"
#include "engine/language_server.h"
#include "engine/tree_walk.h"

namespace engine {

std::string detect_tree_language(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "java";
  std::string language = "java";
  walk_tree(root, WalkOptions{.follow_directory_links = true}, [&](const WalkEntry& entry) {
    if (entry.is_directory) return true;
    for (const LanguageServer& server : language_servers()) {
      if (server.language == language) continue;  // the fallback
      if (serves_extension(server, file_extension(entry.name))) {
        language = server.language;
        return false;
      }
    }
    return true;
  });
  return language;
}

}  // namespace engine
