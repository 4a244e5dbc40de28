// Fuzzy symbol lookup: names that begin with or contain the lower-cased query, scored by
// how many bytes they add to it, deduplicated per (file, name, kind), ranked and cut. Served
// from the kept index of the root when it has one, else over a fresh scan.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

#include "engine/engine.h"
#include "engine/kept_index.h"
#include "engine/map_search.h"

namespace engine {

namespace {

struct Candidates {
  std::string needle;
  std::set<std::tuple<std::string, std::string, std::string>> seen;  // file, name, kind
  std::vector<FuzzyHit> hits;
};

void consider(Candidates& c, const FileSkeleton& file, const SkeletonEntry& entry,
              const char* kind) {
  std::string name = unicode_lower(entry.name);
  FuzzyScore scored = fuzzy_score(name, c.needle);
  if (!scored.match_type) return;
  if (!c.seen.emplace(file.path, entry.name, kind).second) return;
  c.hits.push_back(FuzzyHit{entry.name, file.path, entry.line, entry.signature, kind,
                            scored.match_type, scored.score});
}

bool ranks_before(const FuzzyHit& a, const FuzzyHit& b) {
  if (a.score != b.score) return a.score > b.score;
  return std::tie(a.symbol, a.file, a.line) < std::tie(b.symbol, b.file, b.line);
}

}  // namespace

FuzzyScore fuzzy_score(std::string_view lowered_name, std::string_view needle) {
  int32_t diff =
      std::abs(static_cast<int32_t>(lowered_name.size()) - static_cast<int32_t>(needle.size()));
  if (lowered_name.starts_with(needle)) return FuzzyScore{"prefix", PREFIX_SCORE - diff};
  if (lowered_name.find(needle) != std::string_view::npos)
    return FuzzyScore{"contains", CONTAINS_SCORE - diff};
  return FuzzyScore{};
}

std::string fuzzy_needle(std::string_view query) { return unicode_lower(trim_white_space(query)); }

std::vector<FuzzyHit> rank_fuzzy_in(const RepoMap& map, const std::string& needle,
                                    std::size_t limit) {
  Candidates c;
  c.needle = needle;
  for (const FileSkeleton& file : map.files) {
    for (const SkeletonEntry& entry : file.classes) consider(c, file, entry, "class");
    for (const SkeletonEntry& entry : file.methods) consider(c, file, entry, "method");
  }
  std::stable_sort(c.hits.begin(), c.hits.end(), ranks_before);
  if (c.hits.size() > limit) c.hits.resize(limit);
  return std::move(c.hits);
}

Result<std::vector<FuzzyHit>> fuzzy_lookup(const std::string& root, const std::string& query,
                                           std::size_t limit) {
  std::string needle = fuzzy_needle(query);
  if (needle.empty()) return std::vector<FuzzyHit>();
  if (auto kept = kept_fuzzy_lookup(root, needle, limit)) return std::move(*kept);
  Result<RepoMap> map = scan_repository(root);
  if (!map) return map.error();
  std::vector<FuzzyHit> hits = rank_fuzzy_in(*map, needle, limit);
  discard_later(std::move(*map));
  return hits;
}

}  // namespace engine
