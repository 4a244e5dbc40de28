/*
 * Looks up names in small trees and compares the outcome as one line of text. text_of folds the
 * three outcomes, a failure, no match and a hit, into strings that cannot be mixed up in these
 * cases. Where two files compete, the expected winner is taken from walk_tree, since the directory
 * order is not fixed.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/tree_walk.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using test_support::TempTree;

// The checks go from the outside in: the Result must hold a value before the optional inside it
// may be read, and that must be set before `**hit`.
std::string text_of(const Result<std::optional<SymbolHit>>& hit) {
  if (!hit) return "error: " + hit.error().text;
  if (!*hit) return "none";
  const SymbolHit& h = **hit;
  return h.symbol + " " + h.kind + " " + h.file + ":" + std::to_string(h.line) + " " + h.signature;
}

// A file with `line` on line `number` and blank lines before it.
std::string at_line(int number, const std::string& line) {
  // `number` must be at least 1, as number - 1 becomes an unsigned count.
  return std::string(number - 1, '\n') + line + "\n";
}

TEST(SymbolLookup, ResolvesExactNamesOnly) {
  TempTree tree;
  tree.write("w/Widget.java",
             "public class Widget {\n    public Widget() {\n    public void render() {\n"
             "        for (int i = 0; i < n; i++) {\n        else if (x) {\n"
             "        while (true) {\n        catch (E e) {\n        return switch (k) {\n" +
                 at_line(2, "    void draw(int x) {") + at_line(7, "    void draw(String s) {"));
  static const struct {
    const char* symbol;
    const char* hit;
  } cases[] = {
      {"Widget", "Widget class w/Widget.java:1 public class Widget {"},
      {"render", "render method w/Widget.java:3 public void render() {"},
      {"draw", "draw method w/Widget.java:10 void draw(int x) {"},
      {"", "none"},
      {" Widget", "none"},
      {"widget", "none"},
      {"Widget.render", "none"},
      {"Widget#render", "none"},
      {"if", "none"},
      {"for", "none"},
      {"while", "none"},
      {"catch", "none"},
      {"switch", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text_of(lookup_symbol(tree.root(), c.symbol)), c.hit) << c.symbol;
}

// Classes go before methods only within one file, so a method in an earlier file beats a class in
// a later one.
TEST(SymbolLookup, FirstFileInWalkOrderWinsWhateverTheKind) {
  TempTree tree;
  tree.write("A.java", "class Other {\n  void render() {\n");
  tree.write("B.java", "class render {\n");
  std::string first;
  walk_tree(tree.root(), [&](const WalkEntry& e) {
    if (first.empty() && file_extension(e.name) == "java") first = std::string(e.name);
    return true;
  });
  std::string expected = first == "A.java" ? "render method A.java:2 void render() {"
                                           : "render class B.java:1 class render {";
  EXPECT_EQ(text_of(lookup_symbol(tree.root(), "render")), expected);
}

// Found is declared in a valid file, yet the bad one still fails the lookup: 0xC3 needs a
// continuation byte and 0x28 is "(".
TEST(SymbolLookup, ScanFailuresAreReturnedUnchanged) {
  TempTree tree;
  tree.write("A.java", "class Found {\n");
  tree.write("sub/Bad.java", "\xc3\x28");
  EXPECT_EQ(text_of(lookup_symbol(tree.root(), "Found")),
            "error: " + std::string(INVALID_UTF8_TEXT));
  EXPECT_EQ(text_of(lookup_symbol(tree.path("missing"), "Found")), "none");
}

}  // namespace
}  // namespace engine
