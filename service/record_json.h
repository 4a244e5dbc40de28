// Engine records as the dynamic JSON values placed in an answer's "data".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "json/json_reader.h"

namespace adapter {

// {"files":[{"classes":[...],"methods":[...],"path":...}],"language":...,"root":...}, each
// entry {"line","name","signature"}. Takes the map to move its texts instead of copying them.
json::Value repo_map_json(engine::RepoMap map);

// One file of the text of repo_map_json, after a comma: what a scan or the kept index
// writes for each file (engine::scan_repository_written, engine::write_kept_repo_map).
void append_map_file_piece(std::string& out, const engine::MapFileView& file);

// The compact text of repo_map_json, byte for byte, in pieces written one after the other:
// `files` (texts of consecutive files as append_map_file_piece wrote them, in walk order),
// opened and closed.
std::vector<std::string> repo_map_json_pieces(std::vector<std::string> files,
                                              std::string_view language, std::string_view root);


// {"file","kind","line","signature","symbol"}.
json::Value symbol_hit_json(const engine::SymbolHit& hit);

// {"file","kind","line","match_type","score","signature","symbol"}.
json::Value fuzzy_hit_json(const engine::FuzzyHit& hit);

// The hits as a JSON array, in their order.
json::Value fuzzy_hits_json(const std::vector<engine::FuzzyHit>& hits);

// The syntax map: {"files":[{"declarations":[{"container","end_line","kind","line","name",
// "signature"}],"language","path"}],"mode":"syntax","skipped":[{"error","path"}]}, written
// straight from the record.
std::string syntax_map_json_text(const engine::SyntaxMap& map);

// A syntax-mode lookup's data, written straight from the record: {"matches":[{"container",
// "end_line","file","kind","language","line","name","signature"}, ...],"mode":"syntax",
// "symbol":...,"total":...}.
std::string declaration_lookup_json_text(const engine::DeclarationLookup& lookup,
                                         const std::string& symbol);

// A syntax-mode fuzzy lookup's data likewise: {"items":[...],"limit":...,"mode":"syntax",
// "symbol":...}, each item the members of a match with "match_type" and "score".
std::string declaration_fuzzy_json_text(const std::vector<engine::DeclarationFuzzyHit>& hits,
                                        uint64_t limit, const std::string& symbol);

}  // namespace adapter
