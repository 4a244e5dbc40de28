/*
 * Converts engine records into the JSON values that handlers put in their answers. The repository
 * map nests files, with their classes and methods, under one object, while symbol hits become flat
 * objects. The member names are what clients see, so renaming one changes the protocol.
 */
#include "src/record_json.h"

namespace adapter {

namespace {

// Serves classes and methods alike, so both lists have the same shape; no entries give an empty
// array, not null.
json::Value entries_json(const std::vector<engine::SkeletonEntry>& entries) {
  json::Value list = json::Value::array();
  // Reaches the underlying array to reserve room once, since the final size is known.
  list.get_ref<json::Value::array_t&>().reserve(entries.size());
  for (const engine::SkeletonEntry& entry : entries) {
    json::Value object = json::Value::object();
    object["line"] = entry.line;
    object["name"] = entry.name;
    object["signature"] = entry.signature;
    list.push_back(std::move(object));
  }
  return list;
}

}  // namespace

json::Value repo_map_json(const engine::RepoMap& map) {
  json::Value files = json::Value::array();
  files.get_ref<json::Value::array_t&>().reserve(map.files.size());
  for (const engine::FileSkeleton& file : map.files) {
    json::Value object = json::Value::object();
    object["classes"] = entries_json(file.classes);
    object["methods"] = entries_json(file.methods);
    object["path"] = file.path;
    // Moved to avoid copying the nested lists; object is not used again in this round.
    files.push_back(std::move(object));
  }
  json::Value data = json::Value::object();
  data["files"] = std::move(files);
  data["language"] = map.language;
  data["root"] = map.root;
  return data;
}

json::Value symbol_hit_json(const engine::SymbolHit& hit) {
  json::Value object = json::Value::object();
  object["file"] = hit.file;
  object["kind"] = hit.kind;
  object["line"] = hit.line;
  object["signature"] = hit.signature;
  object["symbol"] = hit.symbol;
  return object;
}

// Has the members of symbol_hit_json plus "match_type" and "score".
json::Value fuzzy_hit_json(const engine::FuzzyHit& hit) {
  json::Value object = json::Value::object();
  object["file"] = hit.file;
  object["kind"] = hit.kind;
  object["line"] = hit.line;
  object["match_type"] = hit.match_type;
  object["score"] = hit.score;
  object["signature"] = hit.signature;
  object["symbol"] = hit.symbol;
  return object;
}

// Keeps the order of the hits as the engine gave them; nothing is sorted or cut here.
json::Value fuzzy_hits_json(const std::vector<engine::FuzzyHit>& hits) {
  json::Value list = json::Value::array();
  for (const engine::FuzzyHit& hit : hits) list.push_back(fuzzy_hit_json(hit));
  return list;
}

}  // namespace adapter
