// detect_tree_language() and detect_query_language(): the language a tree's files are
// written in, for graph.calls.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/kept_index.h"
#include "engine/language_server.h"
#include "engine/script_files.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

bool is_directory(const std::string& root) {
  struct stat st;
  return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool counts_for(const RequestLanguage& language, std::string_view extension) {
  return std::find(language.extensions.begin(), language.extensions.end(), extension) !=
         language.extensions.end();
}

// The position of `name` in hierarchy_languages().
std::size_t hierarchy_rank(std::string_view name) {
  std::span<const std::string_view> order = hierarchy_languages();
  return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
}

// How many of the files that `count_file` is asked about count for each request language,
// by hierarchy_rank().
struct LanguageCounts {
  std::vector<std::size_t> files = std::vector<std::size_t>(hierarchy_languages().size() + 1);

  void count_file(const LanguageServer& server, std::string_view path) {
    auto slash = path.rfind('/');
    std::string_view extension =
        file_extension(slash == std::string_view::npos ? path : path.substr(slash + 1));
    for (const RequestLanguage& language : server.request_languages) {
      if (counts_for(language, extension)) ++files[hierarchy_rank(language.name)];
    }
  }
  // The language with the most files, the earlier among equals; none when no file counted.
  std::optional<std::string> most() const {
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < files.size(); ++i) {
      if (files[i] > files[best]) best = i;
    }
    if (files[best] == 0) return std::nullopt;
    return std::string(hierarchy_languages()[best]);
  }
};

}  // namespace

namespace {

// The languages found on roots the lookups keep, each with the root's generation then:
// choosing one walks (and for a query reads) the tree, and an unchanged kept root gives the
// same choice. Any thread.
class LanguageMemo {
 public:
  std::optional<std::string> find(const std::string& key, const KeptGeneration& now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation.build != now.build ||
        it->second.generation.events != now.events) {
      return std::nullopt;
    }
    return it->second.language;
  }

  void store(std::string key, const KeptGeneration& now, std::string language) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= MAX_ENTRIES) entries_.clear();
    entries_.insert_or_assign(std::move(key), Entry{now, std::move(language)});
  }

 private:
  static constexpr std::size_t MAX_ENTRIES = 256;
  struct Entry {
    KeptGeneration generation;
    std::string language;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

LanguageMemo& query_language_memo() {
  static LanguageMemo* memo = new LanguageMemo;  // lookups may run at exit
  return *memo;
}

LanguageMemo& tree_language_memo() {
  static LanguageMemo* memo = new LanguageMemo;
  return *memo;
}

// The language of the first file in walk order that a textual-mode server reads.
std::string walk_tree_language(const std::string& root) {
  std::string language = "java";
  walk_tree(root, WalkOptions{.follow_directory_links = true}, [&](const WalkEntry& entry) {
    if (entry.is_directory) return true;
    for (const LanguageServer& server : language_servers()) {
      if (server.textual_provider.empty()) continue;
      if (serves_extension(server, file_extension(entry.name))) {
        language = server.language;
        return false;
      }
    }
    return true;
  });
  return language;
}

std::string count_query_language(const std::string& root, const std::string& query);

}  // namespace

// Only a directory is kept, so a kept root needs no stat of its own.
std::string detect_tree_language(const std::string& root) {
  std::optional<KeptGeneration> generation = kept_generation(root);
  if (!generation) return is_directory(root) ? walk_tree_language(root) : "java";
  if (std::optional<std::string> known = tree_language_memo().find(root, *generation)) {
    return *known;
  }
  std::string language = walk_tree_language(root);
  tree_language_memo().store(root, *generation, language);
  return language;
}

std::string detect_query_language(const std::string& root, const std::string& symbol) {
  std::string query(is_valid_utf8(symbol) ? trim_white_space(symbol) : symbol);
  std::optional<KeptGeneration> generation = kept_generation(root);
  if (!generation) return is_directory(root) ? count_query_language(root, query) : "java";
  std::string key = root + '\0' + query;
  if (std::optional<std::string> known = query_language_memo().find(key, *generation)) {
    return *known;
  }
  std::string language = count_query_language(root, query);
  query_language_memo().store(std::move(key), *generation, language);
  return language;
}

std::optional<std::string> known_tree_language(const std::string& root) {
  std::optional<KeptGeneration> generation = kept_generation(root);
  if (!generation) return std::nullopt;
  return tree_language_memo().find(root, *generation);
}

std::optional<std::string> known_query_language(const std::string& root,
                                                const std::string& symbol) {
  std::string query(is_valid_utf8(symbol) ? trim_white_space(symbol) : symbol);
  std::optional<KeptGeneration> generation = kept_generation(root);
  if (!generation) return std::nullopt;
  return query_language_memo().find(root + '\0' + query, *generation);
}

namespace {

std::string count_query_language(const std::string& root, const std::string& query) {
  LanguageCounts matching;
  if (!query.empty()) {
    for (const LanguageServer& server : language_servers()) {
      for_each_matching_file(server, root, query, [&](const std::string& path, std::string_view) {
        matching.count_file(server, path);
        return true;
      });
    }
  }
  if (std::optional<std::string> language = matching.most()) return *language;
  // No file mentions the query: the first language that has a file at all.
  LanguageCounts present;
  for (const LanguageServer& server : language_servers()) {
    if (std::optional<std::string> first = first_script_file(server, root)) {
      present.count_file(server, *first);
    }
  }
  return present.most().value_or("java");
}

}  // namespace

}  // namespace engine
