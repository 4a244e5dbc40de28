#include "service/record_json.h"

#include <gtest/gtest.h>

#include "json/json_writer.h"

namespace adapter {
namespace {

TEST(RecordJson, RepoMapKeysAscend) {
  engine::RepoMap map{"root",
                      "java",
                      {{"src/A.java",
                        {{"A", "public class A {", 1}},
                        {{"run", "public void run() {", 2}, {"A", "A() {", 3}}},
                       {"B.java", {{"B", "enum B { X }", 7}}, {}}}};
  EXPECT_EQ(json::write_compact(repo_map_json(map)),
            R"({"files":[{"classes":[{"line":1,"name":"A","signature":"public class A {"}],)"
            R"("methods":[{"line":2,"name":"run","signature":"public void run() {"},)"
            R"({"line":3,"name":"A","signature":"A() {"}],"path":"src/A.java"},)"
            R"({"classes":[{"line":7,"name":"B","signature":"enum B { X }"}],"methods":[],)"
            R"("path":"B.java"}],"language":"java","root":"root"})");
  EXPECT_EQ(json::write_compact(repo_map_json({"", "java", {}})),
            R"({"files":[],"language":"java","root":""})");
}

TEST(RecordJson, RepoMapTextEqualsTheDynamicValue) {
  static const engine::RepoMap maps[] = {
      {"", "java", {}},
      {"one", "java", {{"A.java", {}, {{"m", "void m() {", 3}}}}},
      {"r\"oot\\",
       "java",
       {{"a\tb/\xC3\xA9.java",
         {{"A", "class A { // \"q\" \x01 \x1f \u00e9 /", 1}},
         {{"m", "void m() {", 18446744073709551615u}}},
        {"bad\xFF.java", {}, {{"n", "void n(\xC3) {", 2}}}}},
  };
  for (const engine::RepoMap& map : maps) {
    std::vector<std::string> files;
    for (const engine::FileSkeleton& file : map.files) {
      std::vector<engine::MapEntryView> classes, methods;
      for (const engine::SkeletonEntry& e : file.classes) classes.push_back({e.name, e.signature, e.line});
      for (const engine::SkeletonEntry& e : file.methods) methods.push_back({e.name, e.signature, e.line});
      append_map_file_piece(files.emplace_back(), {file.path, classes, methods});
    }
    std::string text;
    for (const std::string& piece : repo_map_json_pieces(files, map.language, map.root)) {
      text += piece;
    }
    EXPECT_EQ(text, json::write_compact(repo_map_json(map))) << map.root;
  }
}

// The syntax-mode answers are written straight from their records; the dynamic value built
// member by member here is what they must equal, byte for byte.
TEST(RecordJson, DeclarationAnswersEqualTheDynamicValue) {
  engine::DeclarationMatch odd{"d\"ir\\/\xC3\xA9.ts", "typescript",
                               {"method", "r\x01un", 7, 0, 18446744073709551615u, "Outer.\tInner",
                                "r\x01un() { // \"q\" \x1f"}};
  engine::DeclarationMatch plain{"A.java", "java", {"class", "A", 1, 0, 3, "", "class A {"}};
  auto match_value = [](const engine::DeclarationMatch& m) {
    json::Value object = json::Value::object();
    object["container"] = m.declaration.container;
    object["end_line"] = m.declaration.end_line;
    object["file"] = m.file;
    object["kind"] = std::string(m.declaration.kind);
    object["language"] = std::string(m.language);
    object["line"] = m.declaration.line;
    object["name"] = m.declaration.name;
    object["signature"] = m.declaration.signature;
    return object;
  };
  for (const auto& matches : {std::vector<engine::DeclarationMatch>{},
                              std::vector<engine::DeclarationMatch>{odd, plain}}) {
    json::Value expected = json::Value::object();
    expected["matches"] = json::Value::array();
    for (const auto& m : matches) expected["matches"].push_back(match_value(m));
    expected["mode"] = "syntax";
    expected["symbol"] = "q\"";
    expected["total"] = 51;
    EXPECT_EQ(declaration_lookup_json_text({matches, 51}, "q\""), json::write_compact(expected));

    std::vector<engine::DeclarationFuzzyHit> hits;
    json::Value items = json::Value::array();
    int32_t score = -3;
    for (const auto& m : matches) {
      hits.push_back({m, "contains", score});
      json::Value item = match_value(m);
      item["match_type"] = "contains";
      item["score"] = score;
      items.push_back(std::move(item));
      score = 10000;
    }
    json::Value fuzzy = json::Value::object();
    fuzzy["items"] = std::move(items);
    fuzzy["limit"] = 50;
    fuzzy["mode"] = "syntax";
    fuzzy["symbol"] = "\xC3\xA9";
    EXPECT_EQ(declaration_fuzzy_json_text(hits, 50, "\xC3\xA9"), json::write_compact(fuzzy));
  }
}

TEST(RecordJson, SymbolHitKeysAscend) {
  engine::SymbolHit hit{"Widget", "a/Widget.java", 12, "public class Widget {", "class"};
  EXPECT_EQ(json::write_compact(symbol_hit_json(hit)),
            R"({"file":"a/Widget.java","kind":"class","line":12,)"
            R"("signature":"public class Widget {","symbol":"Widget"})");
}

TEST(RecordJson, FuzzyHitsKeepTheirOrder) {
  std::vector<engine::FuzzyHit> hits{
      {"Widget", "W.java", 1, "class Widget {", "class", "prefix", 10000},
      {"BigWidget", "B.java", 3, "void BigWidget() {", "method", "contains", -2},
  };
  EXPECT_EQ(json::write_compact(fuzzy_hits_json(hits)),
            R"([{"file":"W.java","kind":"class","line":1,"match_type":"prefix","score":10000,)"
            R"("signature":"class Widget {","symbol":"Widget"},)"
            R"({"file":"B.java","kind":"method","line":3,"match_type":"contains","score":-2,)"
            R"("signature":"void BigWidget() {","symbol":"BigWidget"}])");
  EXPECT_EQ(json::write_compact(fuzzy_hits_json({})), "[]");
}

}  // namespace
}  // namespace adapter
