/*
 * Runs java_hollow_blocks on short Java texts and checks what it lists. The table test turns the
 * pairs back into source text, so its expectations read as Java rather than offsets; it covers
 * type bodies, hidden braces and unmatched braces. The second test checks the row and column
 * fields, which the table leaves out.
 */
#include "engine/java_bodies.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

// The text of each listed pair, braces included, one per line.
std::string listed(std::string_view text) {
  std::string out;
  for (const BracePair& pair : java_hollow_blocks(text)) {
    // close is the offset of the '}' itself, so the length needs the + 1. The line feed keeps
    // neighbouring pairs apart, and a text with no pairs gives an empty string.
    out.append(text.substr(pair.open, pair.close + 1 - pair.open)).append("\n");
  }
  return out;
}

TEST(JavaBodies, ListsTheOutermostBlocksThatHoldNoType) {
  static const struct {
    const char* name;
    const char* text;
    const char* listed;
  } cases[] = {
      {"method bodies, not the class body", "class A { void f() { if (x) { g(); } } int h() {return 1;} }",
       "{ if (x) { g(); } }\n{return 1;}\n"},
      {"braces in comments, strings, characters and text blocks",
       "class A { void f() { s = \"}\"; c = '{'; d = '\\''; /* } */ // }\n t = \"\"\"\n } \\\"\"\" \"\"\"; } }",
       "{ s = \"}\"; c = '{'; d = '\\''; /* } */ // }\n t = \"\"\"\n } \\\"\"\" \"\"\"; }\n"},
      {"a class literal is no class", "class A { void f() { if (c == A.class) { g(); } } }",
       "{ if (c == A.class) { g(); } }\n"},
      {"a local class keeps its method's body", "class A { void f() { class L { void g() {x;} } } }",
       "{x;}\n"},
      {"an anonymous class keeps its method's body",
       "class A { void f() { r = new Runnable() { public void run() {x;} }; y(); } }", "{x;}\n"},
      {"an anonymous class with a lambda among its arguments",
       "class A { void f() { new T(() -> { a(); }) { void m() {b;} }; } }", "{ a(); }\n{b;}\n"},
      {"an array creation is no anonymous class", "class A { void f() { a = new int[] {1, 2}; } }",
       "{ a = new int[] {1, 2}; }\n"},
      {"enum constants' bodies are type bodies",
       "enum E { A { void f() {x;} }, B(new int[] {1}) { }; void g() {y;} }", "{x;}\n{y;}\n"},
      {"an anonymous class behind an annotation with braces",
       "class A { void f() { o = new @A({1}) T() { void g() {x;} }; } }", "{1}\n{x;}\n"},
      {"an anonymous class with an annotated type argument",
       "class A { void f() { o = new T<@A({1}) X>() { void g() {y;} }; } }", "{1}\n{y;}\n"},
      {"a record's body behind an annotation with braces",
       "record R(@A({1}) int x) { void f() {z;} }", "{z;}\n"},
      {"a local record, enum and interface", "class A { void f() { record P(int x) {} enum C { R } interface I {} } }",
       ""},
      {"a stray closing brace lists nothing", "class A { void f() {x;} } }", ""},
      {"an unclosed brace lists nothing", "class A { void f() {x;}", ""},
  };
  // EXPECT lets the remaining cases run after a failure, and the name says which one failed.
  for (const auto& c : cases) EXPECT_EQ(listed(c.text), c.listed) << c.name;
}

TEST(JavaBodies, RowsAndColumnsCountBytesAndLineFeeds) {
  std::string_view text = "class Ä {\r\n  void f() {\r\n    /* {\n */ g(); }\r\n}";
  std::vector<BracePair> pairs = java_hollow_blocks(text);
  // The pair is indexed below, so a wrong count has to stop the test here.
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(text[pairs[0].open], '{');
  EXPECT_EQ(text[pairs[0].close], '}');
  EXPECT_EQ(pairs[0].open_row, 1u);
  EXPECT_EQ(pairs[0].open_column, 11u);
  EXPECT_EQ(pairs[0].close_row, 3u);
  EXPECT_EQ(pairs[0].close_column, 9u);
}

}  // namespace
}  // namespace engine
