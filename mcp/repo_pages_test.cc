/*
 * Checks the paging functions from the cost of one item up to whole pages and summaries. The page
 * budgets sit exactly on a limit or one byte below it, using the per-item costs that the
 * wire_bytes test pins down. The last two tests share one map, listed out of path order and with a
 * skipped file in it. JSON is compared as exact text, so member order counts too.
 */
#include "mcp/repo_pages.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(RepoPages, CursorsReadBackAndNothingElseReads) {
  auto cursor = parse_cursor(cursor_text({7, 42}));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->generation, 7u);
  EXPECT_EQ(cursor->index, 42u);
  // Near misses of the format; the last has a first number too large for 64 bits, which must be
  // refused and not wrapped.
  static const char* const bad[] = {
      "", "7", "7.", ".4", "7.4.1", "-1.2", "a.b", "7.4 ", "99999999999999999999999.1"};
  for (const char* text : bad) EXPECT_FALSE(parse_cursor(text)) << text;
}

TEST(RepoPages, WireBytesCountTheEscapedTextAndTheStructuredCopy) {
  // The object is 9 bytes with 4 quotes: 9 + 4 + a comma = 14, and the structured copy adds 9 + 1
  // for 24.
  static const struct {
    const char* item;
    bool structured;
    uint64_t bytes;
  } cases[] = {
      {"7", false, 2},                  // the item and a comma
      {"7", true, 4},                   // and once more beside the text
      {R"({"a":"b"})", false, 14},      // each quote escaped
      {R"({"a":"b"})", true, 24},
      {R"("\n")", false, 8},            // the backslash escaped too
      {"\"\x01\"", false, 11},          // a control character as \u0001
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire_bytes(c.item, c.structured), c.bytes) << c.item << " " << c.structured;
  }
}

TEST(RepoPages, PagesFitTheBudgetOnTheWireAndJoinToTheWholeList) {
  // Without structured content each item costs its length and a comma, the page 400 more.
  const std::vector<std::string> items = {"1", "22", "3"};
  // The items cost 2, 3 and 2. A budget of 405 holds 400 + 2 + 3 exactly, so the limit is
  // inclusive; at 404 the second item no longer fits. Start 3 equals the list's size and gives an
  // empty last page.
  static const struct {
    uint64_t max_bytes;
    std::size_t start;
    const char* page;
  } cases[] = {
      {1000, 0, R"({"detail":"files","files":[1,22,3],"next_cursor":null,"remaining":0})"},
      {405, 0, R"({"detail":"files","files":[1,22],"next_cursor":"5.2","remaining":1})"},
      {404, 0, R"({"detail":"files","files":[1],"next_cursor":"5.1","remaining":2})"},
      // An item larger than the budget still makes a page of its own.
      {1, 1, R"({"detail":"files","files":[22],"next_cursor":"5.2","remaining":1})"},
      {1, 2, R"({"detail":"files","files":[3],"next_cursor":null,"remaining":0})"},
      {1, 3, R"({"detail":"files","files":[],"next_cursor":null,"remaining":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take_page(items, c.start, PageShape{"files", "files", c.max_bytes, 5, false}).json,
              c.page)
        << c.max_bytes;
  }
  // With the structured copy the items cost 4, 6 and 4, so the budget that held two above now
  // holds one.
  EXPECT_EQ(take_page(items, 0, PageShape{"summary", "directories", 405, 5, true}).json,
            R"({"detail":"summary","directories":[1],"next_cursor":"5.1","remaining":2})");
}

// A syntax-mode map's files with its skipped file (W.java) among them.
const char* const MAP_FILES = R"js([
  {"path":"b/Z.java","language":"java","declarations":[{"kind":"class","name":"Z","line":1}]},
  {"path":"a/x/Y.py","language":"python","declarations":[{"kind":"function","name":"m","line":2}]},
  {"path":"Top.java","language":"java","declarations":[{"kind":"class","name":"Top","line":1},
   {"kind":"method","name":"n","line":2},{"kind":"method","name":"o","line":3}]},
  {"path":"a/x/W.java","error":"not UTF-8"}
])js";

TEST(RepoPages, FilesComeInPathOrderWithThePrefix) {
  json::Parsed files = json::read_json(MAP_FILES);
  std::vector<std::string> declarations = declaration_items(files.value, "sub/");
  ASSERT_EQ(declarations.size(), 4u);
  // Top.java comes first because capitals sort before lower case. Members are written
  // alphabetically: the input has name before line, the output line before name.
  EXPECT_EQ(declarations[0],
            R"js({"declarations":[{"kind":"class","line":1,"name":"Top"},{"kind":"method","line":2,)js"
            R"js("name":"n"},{"kind":"method","line":3,"name":"o"}],"language":"java","path":"sub/Top.java"})js");
  EXPECT_EQ(declarations[1], R"({"error":"not UTF-8","path":"sub/a/x/W.java"})");
  EXPECT_EQ(file_count_items(files.value, ""),
            (std::vector<std::string>{R"({"kinds":{"class":1,"method":2},"path":"Top.java"})",
                                      R"({"error":"not UTF-8","path":"a/x/W.java"})",
                                      R"({"kinds":{"function":1},"path":"a/x/Y.py"})",
                                      R"({"kinds":{"class":1},"path":"b/Z.java"})"}));
  // An object in place of the files array gives an empty list.
  EXPECT_TRUE(declaration_items(json::Value::object(), "").empty());
}

TEST(RepoPages, SummaryRollsDirectoriesUpUntilItFits) {
  json::Parsed files = json::read_json(MAP_FILES);
  // The directory a holds no file directly, so the full listing shows only a/x. Its three items
  // take 88 + 92 + 88 = 268 bytes, so the 500 case also depends on the page's own bytes being
  // counted. A budget of 1 fits no level and still gets level 1.
  static const struct {
    uint64_t max_bytes;
    const char* prefix;
    std::vector<std::string> items;
  } cases[] = {
      {100'000, "",
       {R"({"declarations":3,"files":1,"path":"."})",
        R"({"declarations":1,"files":2,"path":"a/x"})",
        R"({"declarations":1,"files":1,"path":"b"})"}},
      // Too small for the second level: the first counts what lies below it.
      {500, "",
       {R"({"declarations":3,"files":1,"path":"."})",
        R"({"declarations":1,"files":2,"path":"a"})",
        R"({"declarations":1,"files":1,"path":"b"})"}},
      {1, "sub/",
       {R"({"declarations":3,"files":1,"path":"sub"})",
        R"({"declarations":1,"files":2,"path":"sub/a"})",
        R"({"declarations":1,"files":1,"path":"sub/b"})"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(summary_items(files.value, c.prefix, c.max_bytes, true), c.items) << c.max_bytes;
  }
}

}  // namespace
}  // namespace mcp
