/*
 * Checks the occurrence count and the diff text against small inputs whose results can be worked
 * out by hand, then the size limit on a long diff.
 */
#include "mcp/patch_diff.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// In "aaaa" the search for "aa" resumes after each match, at 2 and then 4, so it counts 2 and not
// 3.
TEST(PatchDiff, CountsNonOverlappingOccurrences) {
  static const struct {
    const char* text;
    const char* search;
    std::size_t count;
  } cases[] = {
      {"", "a", 0}, {"abc", "x", 0}, {"abc", "b", 1}, {"aaaa", "aa", 2}, {"a.a.a", "a", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_occurrences(c.text, c.search), c.count) << c.text << " / " << c.search;
  }
}

TEST(PatchDiff, OneHunkPerRunOfChangedLines) {
  static const struct {
    const char* line;
    const char* text;
    const char* search;
    const char* replace;
    const char* diff;
  } cases[] = {
      {"one line", "a\nfoo()\nb\n", "foo", "bar", "@@ -2,1 +2,1 @@\n-foo()\n+bar()\n"},
      {"two hunks", "foo\nx\nfoo\n", "foo", "g",
       "@@ -1,1 +1,1 @@\n-foo\n+g\n@@ -3,1 +3,1 @@\n-foo\n+g\n"},
      {"same line twice", "foo foo\n", "foo", "g", "@@ -1,1 +1,1 @@\n-foo foo\n+g g\n"},
      {"lines added", "a\nb\nc\n", "b\n", "b\nb2\n", "@@ -2,1 +2,2 @@\n-b\n+b\n+b2\n"},
      {"later hunks shift", "a\nb\nc\nb\n", "a\n", "a\na2\n",
       "@@ -1,1 +1,2 @@\n-a\n+a\n+a2\n"},
      {"no final line feed", "x = foo", "foo", "bar", "@@ -1,1 +1,1 @@\n-x = foo\n+x = bar\n"},
      {"a line removed", "a\nb\nc\n", "b\n", "", "@@ -2,1 +1,0 @@\n-b\n"},
  };
  for (const auto& c : cases) {
    // The limit is far above these diffs, so none is cut.
    EXPECT_EQ(replacement_diff("F.java", c.text, c.search, c.replace, 10'000),
              std::string("--- a/F.java\n+++ b/F.java\n") + c.diff)
        << c.line;
  }
}

TEST(PatchDiff, LongDiffsAreCutAtALine) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "foo\n";
  std::string diff = replacement_diff("F", text, "foo", "bar", 60);
  // The extra 30 bytes leave room for the closing "more bytes" line, which is added after the cut.
  EXPECT_LE(diff.size(), 60u + 30u);
  // The two header lines take 16 bytes and "@@ -1," six more.
  EXPECT_EQ(diff.substr(0, 22), "--- a/F\n+++ b/F\n@@ -1,");
  EXPECT_NE(diff.find("more bytes)\n"), std::string::npos);
}

}  // namespace
}  // namespace mcp
