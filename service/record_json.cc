#include "service/record_json.h"

#include <charconv>
#include <span>
#include <utility>

#include "json/json_writer.h"

namespace adapter {

namespace {

json::Value entries_json(std::vector<engine::SkeletonEntry>& entries) {
  json::Value list = json::Value::array();
  auto& items = list.get_ref<json::Value::array_t&>();
  items.reserve(entries.size());
  for (engine::SkeletonEntry& entry : entries) {
    json::Value::object_t object;
    object.emplace("line", entry.line);
    object.emplace("name", std::move(entry.name));
    object.emplace("signature", std::move(entry.signature));
    items.emplace_back(std::move(object));
  }
  return list;
}

void append_unsigned(std::string& out, uint64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// [{"line":..,"name":..,"signature":..},...]
void append_entries(std::string& out, std::span<const engine::MapEntryView> entries) {
  out += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"line\":";
    append_unsigned(out, entries[i].line);
    out += ",\"name\":";
    json::append_string(out, entries[i].name);
    out += ",\"signature\":";
    json::append_string(out, entries[i].signature);
    out += '}';
  }
  out += ']';
}

// One file of the map: {"classes":[...],"methods":[...],"path":...}.
void append_map_file_object(std::string& out, const engine::MapFileView& file) {
  out += "{\"classes\":";
  append_entries(out, file.classes);
  out += ",\"methods\":";
  append_entries(out, file.methods);
  out += ",\"path\":";
  json::append_string(out, file.path);
  out += '}';
}

// A declaration as an object; with the file and language of a lookup's `match`, and the
// "match_type" and "score" of a fuzzy `hit`, among its members when given (keys ascend).
void append_declaration(std::string& out, const engine::Declaration& d,
                        const engine::DeclarationMatch* match = nullptr,
                        const engine::DeclarationFuzzyHit* hit = nullptr) {
  out += "{\"container\":";
  json::append_string(out, d.container);
  out += ",\"end_line\":";
  append_unsigned(out, d.end_line);
  if (match) {
    out += ",\"file\":";
    json::append_string(out, match->file);
  }
  out += ",\"kind\":";
  json::append_string(out, d.kind);
  if (match) {
    out += ",\"language\":";
    json::append_string(out, match->language);
  }
  out += ",\"line\":";
  append_unsigned(out, d.line);
  if (hit) {
    out += ",\"match_type\":";
    json::append_string(out, hit->match_type);
  }
  out += ",\"name\":";
  json::append_string(out, d.name);
  if (hit) {
    out += ",\"score\":";
    out += std::to_string(hit->score);
  }
  out += ",\"signature\":";
  json::append_string(out, d.signature);
  out += '}';
}

}  // namespace

std::string syntax_map_json_text(const engine::SyntaxMap& map) {
  size_t estimate = 64;
  for (const engine::SyntaxFile& file : map.files) {
    estimate += 48 + file.path.size();
    for (const engine::Declaration& d : file.declarations) {
      estimate += 96 + d.name.size() + d.container.size() + d.signature.size();
    }
  }
  for (const engine::SkippedFile& skipped : map.skipped) {
    estimate += 32 + skipped.path.size() + skipped.error.size();
  }
  std::string out;
  out.reserve(estimate + estimate / 16);
  out += "{\"files\":[";
  for (size_t i = 0; i < map.files.size(); ++i) {
    const engine::SyntaxFile& file = map.files[i];
    if (i > 0) out += ',';
    out += "{\"declarations\":[";
    for (size_t j = 0; j < file.declarations.size(); ++j) {
      if (j > 0) out += ',';
      append_declaration(out, file.declarations[j]);
    }
    out += "],\"language\":";
    json::append_string(out, file.language);
    out += ",\"path\":";
    json::append_string(out, file.path);
    out += '}';
  }
  out += "],\"mode\":\"syntax\",\"skipped\":[";
  for (size_t i = 0; i < map.skipped.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"error\":";
    json::append_string(out, map.skipped[i].error);
    out += ",\"path\":";
    json::append_string(out, map.skipped[i].path);
    out += '}';
  }
  out += "]}";
  return out;
}

std::string declaration_lookup_json_text(const engine::DeclarationLookup& lookup,
                                         const std::string& symbol) {
  std::string out = "{\"matches\":[";
  for (const engine::DeclarationMatch& match : lookup.matches) {
    if (out.back() != '[') out += ',';
    append_declaration(out, match.declaration, &match);
  }
  out += "],\"mode\":\"syntax\",\"symbol\":";
  json::append_string(out, symbol);
  out += ",\"total\":";
  append_unsigned(out, lookup.total);
  out += '}';
  return out;
}

std::string declaration_fuzzy_json_text(const std::vector<engine::DeclarationFuzzyHit>& hits,
                                        uint64_t limit, const std::string& symbol) {
  std::string out = "{\"items\":[";
  for (const engine::DeclarationFuzzyHit& hit : hits) {
    if (out.back() != '[') out += ',';
    append_declaration(out, hit.match.declaration, &hit.match, &hit);
  }
  out += "],\"limit\":";
  append_unsigned(out, limit);
  out += ",\"mode\":\"syntax\",\"symbol\":";
  json::append_string(out, symbol);
  out += '}';
  return out;
}

void append_map_file_piece(std::string& out, const engine::MapFileView& file) {
  out += ',';
  append_map_file_object(out, file);
}

std::vector<std::string> repo_map_json_pieces(std::vector<std::string> files,
                                              std::string_view language,
                                              std::string_view root) {
  std::string tail = "],\"language\":";
  json::append_string(tail, language);
  tail += ",\"root\":";
  json::append_string(tail, root);
  tail += '}';
  if (files.empty()) {
    files.push_back("{\"files\":[" + tail);
    return files;
  }
  files.front().replace(0, 1, "{\"files\":[");  // for the comma before the first file
  files.push_back(std::move(tail));
  return files;
}

json::Value repo_map_json(engine::RepoMap map) {
  json::Value files = json::Value::array();
  auto& items = files.get_ref<json::Value::array_t&>();
  items.reserve(map.files.size());
  for (engine::FileSkeleton& file : map.files) {
    json::Value::object_t object;
    object.emplace("classes", entries_json(file.classes));
    object.emplace("methods", entries_json(file.methods));
    object.emplace("path", std::move(file.path));
    items.emplace_back(std::move(object));
  }
  json::Value::object_t data;
  data.emplace("files", std::move(files));
  data.emplace("language", std::move(map.language));
  data.emplace("root", std::move(map.root));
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

json::Value fuzzy_hits_json(const std::vector<engine::FuzzyHit>& hits) {
  json::Value list = json::Value::array();
  for (const engine::FuzzyHit& hit : hits) list.push_back(fuzzy_hit_json(hit));
  return list;
}

}  // namespace adapter
