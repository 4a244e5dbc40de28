// The lookups and the map answered from one root's kept index, exactly as a scan of the
// tree as it is would answer them (map_search.h gives the scanned reference).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/kept_tree.h"

namespace engine {

// The first declaration named exactly `symbol` (walk order; a file's classes before its
// methods); the failure of the first unreadable file in walk order, as the scan reports it.
Result<std::optional<SymbolHit>> find_symbol_in_tree(const RootTree& tree,
                                                     const std::string& symbol);

// The declarations whose lower-cased names begin with or contain `needle`, ranked and cut to
// `limit`; failures as above. REQUIRES: !needle.empty().
Result<std::vector<FuzzyHit>> rank_fuzzy_in_tree(const RootTree& tree, const std::string& needle,
                                                 std::size_t limit);

// The syntax mode (a tree kept in it): the declarations named `symbol`, a dotted "A.B.c"
// matching "c" in the scope "A.B", the first `limit` by path then line and all counted, as
// syntax_lookup gives them.
DeclarationLookup lookup_declarations_in_tree(const RootTree& tree, const std::string& symbol,
                                              std::size_t limit);

// The syntax mode: syntax_fuzzy_lookup's ranking of the kept declarations for a needle
// (fuzzy_needle of the query). REQUIRES: !needle.empty().
std::vector<DeclarationFuzzyHit> rank_declarations_in_tree(const RootTree& tree,
                                                           const std::string& needle,
                                                           std::size_t limit);

// The whole map; failures as above.
Result<RepoMap> repo_map_of_tree(const RootTree& tree);

// The whole map written by `write`, file by file, on several threads: the texts of runs of
// consecutive files in walk order; failures as above.
Result<std::vector<std::string>> write_map_of_tree(const RootTree& tree,
                                                   const MapFileWriter& write);

}  // namespace engine
