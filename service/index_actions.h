// The actions of the static index: "repo.map" and the symbol lookups. Each blocks for a
// scan of the tree.
#pragma once

#include <optional>
#include <string>

#include "engine/engine.h"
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

// The answer to `request` when it is a lookup (any of the three above) on a root whose kept
// index is up to date, made under a hold on that index, so that it waits for nothing and
// reads no file (engine::hold_current_kept_index). None for any other request, or when
// answering it may wait: then dispatch it as usual.
std::optional<ResponseEnvelope> answer_held_lookup(const RequestEnvelope& request);

}  // namespace adapter
