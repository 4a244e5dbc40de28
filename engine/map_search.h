// The two lookups over a repository map that has been scanned: what lookup_symbol and
// fuzzy_lookup answer from a full scan, and the reference the kept index answers like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace engine {

// The first declaration named exactly `symbol` in `map` (walk order; a file's classes before
// its methods; the lowest line).
std::optional<SymbolHit> find_symbol_in(const RepoMap& map, const std::string& symbol);

inline constexpr int32_t PREFIX_SCORE = 10000;
inline constexpr int32_t CONTAINS_SCORE = 1000;

// How a lower-cased name matches the needle: "prefix" or "contains" with its score, or no
// match_type when it does not contain the needle.
struct FuzzyScore {
  const char* match_type = nullptr;
  int32_t score = 0;
};
FuzzyScore fuzzy_score(std::string_view lowered_name, std::string_view needle);

// The query trimmed of White_Space and lower-cased: what the fuzzy lookup matches names with.
std::string fuzzy_needle(std::string_view query);

// The declarations of `map` whose lower-cased names begin with or contain `needle`, ranked
// and cut to `limit`. REQUIRES: !needle.empty().
std::vector<FuzzyHit> rank_fuzzy_in(const RepoMap& map, const std::string& needle,
                                    std::size_t limit);

}  // namespace engine
