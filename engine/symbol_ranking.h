// How workspace symbols rank against a call-graph query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lsp_session.h"

namespace engine {

// How well a workspace symbol `name` fits `query`: 20000 for equal lower-cased texts,
// 10000 for a prefix, 1000 for containment, each less the difference of the byte lengths;
// 0 when there is no match.
int32_t match_score(std::string_view name, std::string_view query);

// True for the symbol kinds that are called: functions, methods, classes, constructors.
bool is_callable_kind(uint64_t kind);

// The best of `symbols` for `query` (those without a name or a document left out): the
// higher match_score; among equal scores a name spelled exactly as the query (letter case
// included), then a callable kind (is_callable_kind(): not a variable, an import binding or
// a re-export), then the shorter name, then the later entry. None when nothing matches.
std::optional<SymbolInfo> best_symbol(const std::vector<SymbolInfo>& symbols,
                                      const std::string& query);

}  // namespace engine
