/*
 * Checks path resolving, display and containment against a root "/p", which need not exist.
 */
#include "mcp/paths.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// "../q/x" resolves to a path outside the root: resolve_under does not confine, is_inside decides
// that.
TEST(Paths, RelativeArgumentsStartAtTheRoot) {
  static const struct {
    const char* argument;
    const char* resolved;
  } cases[] = {
      {"src/A.java", "/p/src/A.java"}, {"src/", "/p/src"},       {".", "/p"},
      {"a/../b", "/p/b"},              {"../q/x", "/q/x"},        {"/abs/y", "/abs/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_under("/p", c.argument), c.resolved) << c.argument;
}

// "/pq" begins with the same letters as the root but is another directory, so its prefix stays
// absolute.
TEST(Paths, AnswerPathsAreRelativeToTheRoot) {
  static const struct {
    const char* base;
    const char* prefix;
  } cases[] = {
      {"/p", ""}, {"/p/src", "src/"}, {"/p/src/a", "src/a/"}, {"/q", "/q/"}, {"/pq", "/pq/"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_prefix("/p", c.base), c.prefix) << c.base;
  EXPECT_EQ(display_path("/p", "/p/src/A.java"), "src/A.java");
  EXPECT_EQ(display_path("/p", "/elsewhere/A.java"), "/elsewhere/A.java");
}

// "/p/a/../../x" starts with the root yet normalizes to "/x", so comparing leading text would be
// wrong.
TEST(Paths, InsideTheRootLexicallyAndThroughLinks) {
  static const struct {
    const char* path;
    bool inside;
  } cases[] = {
      {"/p", true},           {"/p/a/b.txt", true}, {"/p/../q/x", false},
      {"/q/x", false},        {"/pq/x", false},     {"/p/a/../../x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inside("/p", c.path), c.inside) << c.path;
}

}  // namespace
}  // namespace mcp
