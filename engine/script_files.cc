#include "engine/script_files.h"

#include <algorithm>
#include <functional>

#include "engine/regular_file.h"

namespace engine {

namespace {

// True when a component of `path` below `root` is named `folder`.
bool below_dependency_folder(std::string_view folder, const std::string& root,
                             const std::string& path) {
  if (folder.empty()) return false;  // a server without dependency folders
  std::string_view rest = std::string_view(path).substr(std::min(root.size(), path.size()));
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t slash = rest.find('/', i);
    if (slash == std::string_view::npos) slash = rest.size();
    if (rest.substr(i, slash - i) == folder) return true;
    i = slash + 1;
  }
  return false;
}

// True when `text`, lower-cased as match_score lower-cases, contains `lowered_query` (itself
// lower-cased so). A text that is not valid UTF-8 is read with its bad bytes replaced.
bool contains_lowered(std::string_view text, std::string_view lowered_query) {
  if (is_ascii(text)) {
    // ASCII lower-cases to ASCII: a query with other characters cannot occur.
    if (!is_ascii(lowered_query)) return false;
    auto found = std::search(text.begin(), text.end(),
                             std::boyer_moore_horspool_searcher(
                                 lowered_query.begin(), lowered_query.end(),
                                 [](char c) { return std::hash<char>()(ascii_lower(c)); },
                                 [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }));
    return found != text.end();
  }
  std::string lowered = is_valid_utf8(text) ? unicode_lower(text) : unicode_lower(lossy_utf8(text));
  return lowered.find(lowered_query) != std::string::npos;
}

}  // namespace

bool is_script_file(const LanguageServer& server, const WalkEntry& entry) {
  return entry.is_regular_file && serves_extension(server, file_extension(entry.name));
}

std::optional<std::string> first_script_file(const LanguageServer& server,
                                             const std::string& root) {
  std::optional<std::string> first;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_script_file(server, entry)) return true;
    if (!below_dependency_folder(server.dependency_folder, root, entry.path)) {
      first = entry.path;
      return false;
    }
    if (!first) first = entry.path;
    return true;
  });
  return first;
}

void for_each_matching_file(
    const LanguageServer& server, const std::string& root, const std::string& query,
    const std::function<bool(const std::string& path, std::string_view text)>& visit) {
  for_each_file_matching_any(server, root, {query}, visit);
}

void for_each_file_matching_any(
    const LanguageServer& server, const std::string& root, const std::vector<std::string>& queries,
    const std::function<bool(const std::string& path, std::string_view text)>& visit) {
  std::vector<std::string> lowered_queries;
  for (const std::string& query : queries) lowered_queries.push_back(unicode_lower(query));
  auto mentions_one = [&](std::string_view text) {
    return std::any_of(lowered_queries.begin(), lowered_queries.end(),
                       [&](const std::string& lowered) { return contains_lowered(text, lowered); });
  };
  ReadBuffer buffer;  // one for the walk: a FIFO or device in place of a file is skipped
  uint64_t bytes = 0;
  std::size_t files = 0;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_script_file(server, entry) ||
        below_dependency_folder(server.dependency_folder, root, entry.path)) {
      return true;
    }
    Result<std::optional<std::string_view>> text = read_regular_file(entry.path, buffer);
    if (!text || !*text || !mentions_one(**text)) return true;
    if (bytes + (*text)->size() > MATCHING_FILES_MAX_BYTES) return false;
    bytes += (*text)->size();
    return visit(entry.path, **text) && ++files < MATCHING_FILES_MAX_COUNT;
  });
}

}  // namespace engine
