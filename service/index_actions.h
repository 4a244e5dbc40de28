// The actions of the static index: "repo.map" and the symbol lookups. Each blocks for a
// scan of the tree.
#pragma once

#include <string>

#include "service/envelope.h"

namespace adapter {

// The map of the payload's root, else of ".". `root` is not used: the action needs no
// activated project.
ResponseEnvelope handle_repo_map(const RequestEnvelope& request, const std::string& root);

// "symbol.lookup": the first declaration named exactly as the payload's "symbol" under the
// resolved `root`; honours the "force_lsp_timeout" hook.
ResponseEnvelope handle_symbol_lookup(const RequestEnvelope& request, const std::string& root);
// "symbol.lookup.static" and its alias "symbol.resolve": the same without the hook.
ResponseEnvelope handle_symbol_lookup_static(const RequestEnvelope& request,
                                             const std::string& root);
// "symbol.lookup.fuzzy": ranked partial matches, at most the payload's "limit".
ResponseEnvelope handle_symbol_lookup_fuzzy(const RequestEnvelope& request,
                                            const std::string& root);

}  // namespace adapter
