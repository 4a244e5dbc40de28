// Engine records as the dynamic JSON values placed in an answer's "data".
#pragma once

#include <vector>

#include "engine/engine.h"
#include "json/json_reader.h"

namespace adapter {

// {"files":[{"classes":[...],"methods":[...],"path":...}],"language":...,"root":...}, each
// entry {"line","name","signature"}.
json::Value repo_map_json(const engine::RepoMap& map);

// {"file","kind","line","signature","symbol"}.
json::Value symbol_hit_json(const engine::SymbolHit& hit);

// {"file","kind","line","match_type","score","signature","symbol"}.
json::Value fuzzy_hit_json(const engine::FuzzyHit& hit);

// The hits as a JSON array, in their order.
json::Value fuzzy_hits_json(const std::vector<engine::FuzzyHit>& hits);

}  // namespace adapter
