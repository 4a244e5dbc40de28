/*
 * Picks the workspace symbol that best fits a query: best_symbol scores each usable name with
 * match_score and keeps a running best, which ranks_above compares with each new candidate.
 */
#include "engine/symbol_ranking.h"

#include <utility>

namespace engine {

namespace {

struct SymbolCandidate {
  SymbolInfo info;
  int32_t score = 0;
};

// True when `a` ranks above the current best `b`.
bool ranks_above(const SymbolCandidate& a, const SymbolCandidate& b, std::string_view query) {
  if (a.score != b.score) return a.score > b.score;
  bool a_exact = a.info.name == query, b_exact = b.info.name == query;
  if (a_exact != b_exact) return a_exact;
  bool a_callable = is_callable_kind(a.info.kind), b_callable = is_callable_kind(b.info.kind);
  if (a_callable != b_callable) return a_callable;
  // Accepting equal lengths makes the later entry win a full tie, which relies on the new
  // candidate being passed as a and the current best as b.
  return a.info.name.size() <= b.info.name.size();
}

}  // namespace

bool is_callable_kind(uint64_t kind) {
  return kind == SYMBOL_KIND_FUNCTION || kind == SYMBOL_KIND_METHOD || kind == SYMBOL_KIND_CLASS ||
         kind == SYMBOL_KIND_CONSTRUCTOR;
}

int32_t match_score(std::string_view name, std::string_view query) {
  std::string nl = unicode_lower(name);
  std::string ql = unicode_lower(query);
  int32_t d = static_cast<int32_t>(nl.size()) - static_cast<int32_t>(ql.size());
  if (d < 0) d = -d;
  int32_t base = 0;
  if (nl == ql) {
    base = 20000;
  } else if (nl.compare(0, ql.size(), ql) == 0) {
    base = 10000;
  } else if (nl.find(ql) != std::string::npos) {
    base = 1000;
  } else {
    return 0;
  }
  // For the query "get", "getUser" scores 10000 - 4 = 9996 and "widget" 1000 - 3 = 997.
  return base - d;
}

std::optional<SymbolInfo> best_symbol(const std::vector<SymbolInfo>& symbols,
                                      const std::string& query) {
  std::optional<SymbolCandidate> best;
  for (const SymbolInfo& info : symbols) {
    if (info.name.empty() || info.uri.empty()) continue;
    int32_t score = match_score(info.name, query);
    // A name that merely contains the query and is 1000 or more bytes longer also scores 0 or
    // less, so it is dropped like a mismatch.
    if (score <= 0) continue;
    SymbolCandidate candidate{info, score};
    if (!best || ranks_above(candidate, *best, query)) best = std::move(candidate);
  }
  if (!best) return std::nullopt;
  return std::move(best->info);
}

}  // namespace engine
