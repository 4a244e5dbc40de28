// Fuzzy symbol lookup: names that begin with or contain the lower-cased query, scored by
// how many bytes they add to it, deduplicated per (file, name, kind), ranked and cut.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

#include "engine/engine.h"

namespace engine {

namespace {

constexpr int32_t PREFIX_SCORE = 10000;
constexpr int32_t CONTAINS_SCORE = 1000;

struct Candidates {
  std::string needle;
  std::set<std::tuple<std::string, std::string, std::string>> seen;  // file, name, kind
  std::vector<FuzzyHit> hits;
};

void consider(Candidates& c, const FileSkeleton& file, const SkeletonEntry& entry,
              const char* kind) {
  std::string name = unicode_lower(entry.name);
  int32_t diff =
      std::abs(static_cast<int32_t>(name.size()) - static_cast<int32_t>(c.needle.size()));
  const char* match_type;
  int32_t score;
  if (name.starts_with(c.needle)) {
    match_type = "prefix";
    score = PREFIX_SCORE - diff;
  } else if (name.find(c.needle) != std::string::npos) {
    match_type = "contains";
    score = CONTAINS_SCORE - diff;
  } else {
    return;
  }
  if (!c.seen.emplace(file.path, entry.name, kind).second) return;
  c.hits.push_back(
      FuzzyHit{entry.name, file.path, entry.line, entry.signature, kind, match_type, score});
}

bool ranks_before(const FuzzyHit& a, const FuzzyHit& b) {
  if (a.score != b.score) return a.score > b.score;
  return std::tie(a.symbol, a.file, a.line) < std::tie(b.symbol, b.file, b.line);
}

}  // namespace

Result<std::vector<FuzzyHit>> fuzzy_lookup(const std::string& root, const std::string& query,
                                           std::size_t limit) {
  Candidates c;
  c.needle = unicode_lower(trim_white_space(query));
  if (c.needle.empty()) return std::vector<FuzzyHit>();
  Result<RepoMap> map = scan_repository(root);
  if (!map) return map.error();
  for (const FileSkeleton& file : map->files) {
    for (const SkeletonEntry& entry : file.classes) consider(c, file, entry, "class");
    for (const SkeletonEntry& entry : file.methods) consider(c, file, entry, "method");
  }
  std::stable_sort(c.hits.begin(), c.hits.end(), ranks_before);
  if (c.hits.size() > limit) c.hits.resize(limit);
  return std::move(c.hits);
}

}  // namespace engine
