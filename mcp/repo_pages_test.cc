/*
 * Pins down the cursor format, the page cutting at exact byte limits and the compact text of file
 * entries. The paging cases share three small files of 9, 10 and 9 bytes, so each limit can be
 * worked out by hand.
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
  // These fail for a missing dot, an empty half, a second dot, a sign, letters, a trailing space
  // and too many digits.
  static const char* const bad[] = {
      "", "7", "7.", ".4", "7.4.1", "-1.2", "a.b", "7.4 ", "99999999999999999999999.1"};
  for (const char* text : bad) EXPECT_FALSE(parse_cursor(text)) << text;
}

TEST(RepoPages, PagesFitTheBudgetAndJoinToTheWholeList) {
  const std::vector<std::string> files = {R"({"p":"a"})", R"({"p":"bb"})", R"({"p":"c"})"};
  static const struct {
    uint64_t max_bytes;
    std::size_t start;
    const char* page;
  } cases[] = {
      {1000, 0,
       R"({"files":[{"p":"a"},{"p":"bb"},{"p":"c"}],"next_cursor":null,"remaining_files":0})"},
      // "[" + 9 + "," + 10 + "]" is 22 bytes: two files fit in 22, one in 21.
      {22, 0, R"({"files":[{"p":"a"},{"p":"bb"}],"next_cursor":"5.2","remaining_files":1})"},
      {21, 0, R"({"files":[{"p":"a"}],"next_cursor":"5.1","remaining_files":2})"},
      // A file larger than the budget still makes a page of its own.
      {1, 1, R"({"files":[{"p":"bb"}],"next_cursor":"5.2","remaining_files":1})"},
      {1, 2, R"({"files":[{"p":"c"}],"next_cursor":null,"remaining_files":0})"},
      {1, 3, R"({"files":[],"next_cursor":null,"remaining_files":0})"},
  };
  for (const auto& c : cases) {
    // The generation 5 passed here is the first half of each expected cursor.
    EXPECT_EQ(take_page(files, c.start, c.max_bytes, 5).json, c.page) << c.max_bytes;
  }
}

TEST(RepoPages, FileTextsAreCompact) {
  json::Parsed map = json::read_json(R"([{"path":"a","classes":[]},{"path":"b"}])");
  // "classes" comes before "path" although the input has them the other way round: members are
  // written in key order.
  EXPECT_EQ(file_texts(map.value),
            (std::vector<std::string>{R"({"classes":[],"path":"a"})", R"({"path":"b"})"}));
  EXPECT_TRUE(file_texts(json::Value::object()).empty());
}

}  // namespace
}  // namespace mcp
