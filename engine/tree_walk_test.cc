#include "engine/tree_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using test_support::TempTree;

// The entries of a walk as "path/" for directories descended, else "path", relative to
// `root`.
std::string walked(const std::string& root, const WalkOptions& options) {
  std::string out;
  walk_tree(root, options, [&](const WalkEntry& e) {
    out += e.path.substr(root.size() + 1) + (e.is_directory ? "/" : "") + "\n";
    return true;
  });
  return out;
}

// The name of level `i` of a link chain.
std::string level(int i) {
  std::string name = "l";
  name += std::to_string(i);
  return name;
}

// Levels l0 .. l{depth} side by side, each level but the last holding two links, "a" and
// "b", to the next one.
void write_link_chain(const TempTree& tree, int depth) {
  for (int i = 0; i <= depth; ++i) tree.mkdir(level(i));
  for (int i = 0; i < depth; ++i) {
    std::string next = "../" + level(i + 1);
    tree.symlink(next, level(i) + "/a");
    tree.symlink(next, level(i) + "/b");
  }
}

TEST(TreeWalk, JoinPathPutsOneSlashBetween) {
  static const struct {
    const char* dir;
    const char* name;
    const char* path;
  } cases[] = {
      {"/r", "a.java", "/r/a.java"},
      {"/r/src", "a.java", "/r/src/a.java"},
      {"/", "etc", "/etc"},
      {"/r/", "a.java", "/r/a.java"},
      {"/r//", "a.java", "/r//a.java"},  // only a missing slash is added
      {"", "a.java", "a.java"},          // the working directory, not the root
      {".", "a.java", "./a.java"},
      {"..", "a.java", "../a.java"},
      {"rel/dir", "a.java", "rel/dir/a.java"},
      {"/r/caf\xc3\xa9", "bad\xff", "/r/caf\xc3\xa9/bad\xff"},  // bytes kept as they are
      {"/r", ".hidden", "/r/.hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join_path(c.dir, c.name), c.path) << c.dir << " + " << c.name;
  }
}

TEST(TreeWalk, TreesWithoutSharedDirectoriesWalkAsListed) {
  TempTree tree;
  tree.write("top/one.txt", "");
  tree.write("top/sub/two.txt", "");
  tree.symlink("..", "top/sub/up");  // a link back to the directory above
  tree.symlink("sub/two.txt", "top/file_link");
  static const struct {
    bool follow;
    const char* entries;  // sorted, as the listing order is the system's
  } cases[] = {
      {false, "top/\ntop/file_link\ntop/one.txt\ntop/sub/\ntop/sub/two.txt\ntop/sub/up\n"},
      {true, "top/\ntop/file_link\ntop/one.txt\ntop/sub/\ntop/sub/two.txt\ntop/sub/up/\n"},
  };
  for (const auto& c : cases) {
    std::string out = walked(tree.root(), WalkOptions{.follow_directory_links = c.follow});
    std::vector<std::string> lines;
    for (std::size_t i = 0, nl; (nl = out.find('\n', i)) != std::string::npos; i = nl + 1) {
      lines.push_back(out.substr(i, nl - i + 1));
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line;
    EXPECT_EQ(sorted, c.entries) << c.follow;
  }
}

TEST(TreeWalk, ChainOfDoubleLinksListsEachDirectoryOnce) {
  TempTree tree;
  constexpr int DEPTH = 30;
  write_link_chain(tree, DEPTH);
  std::size_t entries = 0;
  std::size_t descended = 0;
  walk_tree(tree.path("l0"), WalkOptions{.follow_directory_links = true}, [&](const WalkEntry& e) {
    ++entries;
    descended += e.is_directory;
    return true;
  });
  // Both links of each level are visited; only the first leads into the next level, and the
  // second finds it listed already. Listing per path would visit 2^31 - 2 entries.
  EXPECT_EQ(entries, 2u * DEPTH);
  EXPECT_EQ(descended, 2u * DEPTH);  // the second link is still a directory entry
}

TEST(TreeWalk, ChainOfDoubleLinksAnswersLanguageDetection) {
  TempTree tree;
  constexpr int DEPTH = 30;
  write_link_chain(tree, DEPTH);
  EXPECT_EQ(detect_tree_language(tree.path("l0")), "java");
  tree.write(level(DEPTH) + "/last.ts", "");
  EXPECT_EQ(detect_tree_language(tree.path("l0")), "typescript");
}

TEST(TreeWalk, ListingClaimsEachDirectoryOnce) {
  TempTree tree;
  tree.write("d/x.txt", "");
  tree.symlink("d", "again");
  ListedDirectories listed;
  std::size_t visited = 0;
  auto count = [&](const ListedEntry&) { ++visited; };
  EXPECT_TRUE(list_directory(tree.path("d"), count, &listed));
  EXPECT_TRUE(list_directory(tree.path("again"), count, &listed));  // the same directory
  EXPECT_EQ(visited, 1u);
  EXPECT_TRUE(list_directory(tree.path("again"), count));  // without a record: listed again
  EXPECT_EQ(visited, 2u);
  EXPECT_FALSE(list_directory(tree.path("missing"), count, &listed));
}

}  // namespace
}  // namespace engine
