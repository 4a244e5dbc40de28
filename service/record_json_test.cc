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
      {"r\"oot\\",
       "java",
       {{"a\tb/\xC3\xA9.java",
         {{"A", "class A { // \"q\" \x01 \x1f \u00e9 /", 1}},
         {{"m", "void m() {", 18446744073709551615u}}},
        {"bad\xFF.java", {}, {{"n", "void n(\xC3) {", 2}}}}},
  };
  for (const engine::RepoMap& map : maps) {
    EXPECT_EQ(repo_map_json_text(engine::RepoMap(map)), json::write_compact(repo_map_json(map)))
        << map.root;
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
