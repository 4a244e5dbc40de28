/*
 * Exercises fuzzy lookup end to end: each test writes small Java sources into its own temporary
 * tree, looks up a query against that root, and compares the flattened result with expected text.
 * Flattening keeps rank order, so one string comparison checks membership, order, kind, line and
 * match type together. Scores and signatures are left out of that text and need direct checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using test_support::TempTree;

// One row per hit: "symbol kind file:line match_type".
std::string rows(const Result<std::vector<FuzzyHit>>& hits) {
  // A failed lookup becomes text too, so it can't pass for an empty result, which gives "".
  if (!hits) return "error: " + hits.error().text;
  std::string out;
  for (const FuzzyHit& h : *hits) {
    out += h.symbol + " " + h.kind + " " + h.file + ":" + std::to_string(h.line) + " " +
           h.match_type + "\n";
  }
  return out;
}

// The score is a base minus the bytes the name adds to the query: WidgetFactory adds 7, giving
// 9993, and BigWidget adds 3 to a containment, giving 997.
TEST(FuzzyLookup, PrefixRanksAboveContainmentWithTheScoresOfTheRule) {
  TempTree tree;
  tree.write("W.java", "class BigWidget {\nclass WidgetFactory {\nclass Widget {\n");
  auto hits = fuzzy_lookup(tree.root(), "widget", 10);
  EXPECT_EQ(rows(hits),
            "Widget class W.java:3 prefix\nWidgetFactory class W.java:2 prefix\n"
            "BigWidget class W.java:1 contains\n");
  ASSERT_TRUE(hits);
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(hits->size(), 3u);
  EXPECT_EQ((*hits)[0].score, 10000);
  EXPECT_EQ((*hits)[1].score, 9993);
  EXPECT_EQ((*hits)[2].score, 997);
  EXPECT_EQ((*hits)[0].signature, "class Widget {");
}

TEST(FuzzyLookup, TrimsAndLowerCasesTheQuery) {
  TempTree tree;
  tree.write("W.java", "class Widget {\nclass Gadget {\n");
  for (const char* query : {"wid", "  WID  ", "\xe3\x80\x80Wid\xc2\xa0", "WIDGET"}) {
    // Seven bytes cover the top hit's symbol and its space.
    EXPECT_EQ(rows(fuzzy_lookup(tree.root(), query, 10)).substr(0, 7), "Widget ") << query;
  }
  EXPECT_EQ(rows(fuzzy_lookup(tree.root(), "widgets", 10)), "");  // longer than every name
  // The lower-cased needle is compared by bytes: U+0130 becomes "i" and a combining dot.
  EXPECT_EQ(rows(fuzzy_lookup(tree.root(), "W\xc4\xb0", 10)), "");
}

// b is written before a, so the expected order comes from sorting. Class and constructor share a
// name but differ in kind, so both stay.
TEST(FuzzyLookup, TiesOrderBySymbolThenFileThenLine) {
  TempTree tree;
  tree.write("b/Widget.java", "public class Widget {\n  public Widget() {\n");
  tree.write("a/Widget.java", "class Widget {\n");
  tree.write("d/Draw.java", "  void draw(int x) {\n  void Draw() {\n  void draw(String s) {\n");
  EXPECT_EQ(rows(fuzzy_lookup(tree.root(), "widget", 10)),
            "Widget class a/Widget.java:1 prefix\nWidget class b/Widget.java:1 prefix\n"
            "Widget method b/Widget.java:2 prefix\n");
  // Overloads in one file are one hit (the first); "Draw" and "draw" are two.
  EXPECT_EQ(rows(fuzzy_lookup(tree.root(), "DRAW", 10)),
            "Draw method d/Draw.java:2 prefix\ndraw method d/Draw.java:1 prefix\n");
}

TEST(FuzzyLookup, LimitCutsTheLowestRanked) {
  TempTree tree;
  tree.write("L.java", "class Alpha {\nclass AlphaBeta {\nclass BetaAlpha {\nclass Alp {\n");
  static const struct {
    std::size_t limit;
    const char* rows;
  } cases[] = {
      {0, ""},
      {1, "Alp class L.java:4 prefix\n"},
      {3,
       "Alp class L.java:4 prefix\nAlpha class L.java:1 prefix\nAlphaBeta class L.java:2 prefix\n"},
      {50,
       "Alp class L.java:4 prefix\nAlpha class L.java:1 prefix\nAlphaBeta class L.java:2 prefix\n"
       "BetaAlpha class L.java:3 contains\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rows(fuzzy_lookup(tree.root(), "alp", c.limit)), c.rows) << c.limit;
}

// The invalid byte makes a real scan fail, as query "x" shows, so an empty result for a blank
// query means it returned before scanning.
TEST(FuzzyLookup, BlankQueryNeverScans) {
  TempTree tree;
  tree.write("Bad.java", "class Bad {\n\xff\n");
  for (const char* query : {"", "   ", "\xe2\x80\xa8\t"}) {
    EXPECT_EQ(rows(fuzzy_lookup(tree.root(), query, 10)), "") << query;
    EXPECT_EQ(rows(fuzzy_lookup(tree.path("missing"), query, 10)), "") << query;
  }
  EXPECT_EQ(rows(fuzzy_lookup(tree.root(), "x", 10)), "error: " + std::string(INVALID_UTF8_TEXT));
  EXPECT_EQ(rows(fuzzy_lookup(tree.path("missing"), "x", 10)), "");
}

}  // namespace
}  // namespace engine
