/*
 * Writes small trees to disk, takes their snapshot with snapshot_java_files and compares the
 * recorded paths and times with what was written. Paths are compared in full, since a snapshot's
 * keys begin with the folder it was given. Directories are listed by several threads, so some
 * tests repeat the walk and expect the same result. The link tests check that a directory
 * reachable by many paths is recorded under just one of them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/tree_walk.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using Paths = std::vector<std::string>;

using Tree = test_support::ClassTree;
using test_support::set_mtime;

// Sorting makes the comparisons independent of the order in which the snapshot hands out its
// entries.
Paths sorted_keys(const Snapshot& snapshot) {
  Paths keys;
  for (const auto& [path, time] : snapshot) keys.push_back(path);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The name of level `i` of a link chain.
std::string level(int i) {
  std::string name = "l";
  name += std::to_string(i);
  return name;
}

// "..java" counts because its last dot is not the first character, while ".java" has no extension
// at all. The accented name fails on length: its extension takes 5 bytes, not 4.
TEST(WarmupSnapshot, JavaExtensionInAnyCase) {
  Tree tree;
  static const struct {
    const char* name;
    bool recorded;
  } cases[] = {
      {"A.java", true},   {"B.JAVA", true}, {"C.JaVa", true},      {"D.tar.java", true},
      {"..java", true},   {".java", false}, {"E.java.txt", false}, {"F.jav", false},
      {"G.javax", false}, {"java", false},  {"H.", false},         {"I.j\xC3\xA1va", false},
  };
  for (const auto& c : cases) tree.write(c.name);
  // A directory with a matching name must be entered, not recorded as a file.
  tree.write("dir.java/J.java");
  auto snapshot = snapshot_java_files(tree.path());
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  for (const auto& c : cases) {
    EXPECT_EQ(snapshot->contains(tree.join(c.name)), c.recorded) << c.name;
  }
  EXPECT_FALSE(snapshot->contains(tree.join("dir.java")));
  EXPECT_TRUE(snapshot->contains(tree.join("dir.java/J.java")));
}

TEST(WarmupSnapshot, SnapshotRecordsTheEntrysOwnWholeSecondTime) {
  Tree tree;
  std::string file = tree.write("A.java");
  // One nanosecond short of the next second: the expected 1700000000 shows that the fraction is
  // cut off, not rounded.
  timespec times[2] = {{1700000000, 999999999}, {1700000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::string target = tree.write("Target.txt", "x");
  // The target's time differs from the link's, so the expected 1500000000 can only come from the
  // link itself.
  set_mtime(target, 1600000000);
  ASSERT_EQ(::symlink(target.c_str(), tree.join("Link.java").c_str()), 0);
  set_mtime(tree.join("Link.java"), 1500000000);
  // A status query that follows this link fails, so the entry is not taken for a directory. Its
  // own status can still be read, and it is recorded like a file.
  ASSERT_EQ(::symlink(tree.join("gone").c_str(), tree.join("Dangling.java").c_str()), 0);
  set_mtime(tree.join("Dangling.java"), 1400000000);

  auto snapshot = snapshot_java_files(tree.path());
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_EQ(*snapshot, (Snapshot{{tree.join("A.java"), 1700000000},
                                 {tree.join("Link.java"), 1500000000},
                                 {tree.join("Dangling.java"), 1400000000}}));
}

TEST(WarmupSnapshot, TimeBeforeTheEpochReadsAsNow) {
  Tree tree;
  std::string file = tree.write("Old.java");
  set_mtime(file, -1000);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  ASSERT_LT(st.st_mtim.tv_sec, 0) << "the file system keeps no times before the epoch";
  // Read before the walk starts, so the clock value the walk puts in place of the negative time
  // cannot be smaller.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto snapshot = snapshot_java_files(tree.path());
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_GE(snapshot->at(file), static_cast<uint64_t>(before));
}

TEST(WarmupSnapshot, LinkedDirectoriesAreFollowedAndEachTakenOnce) {
  Tree tree;
  tree.write("a/A.java");
  tree.write("elsewhere/E.java");
  // "up" and "root" both lead to the parent of the starting folder, and "self" to the starting
  // folder itself, which is already placed when the pass begins.
  ASSERT_EQ(::symlink("..", tree.join("a/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", tree.join("a/self").c_str()), 0);
  ASSERT_EQ(::symlink(tree.path().c_str(), tree.join("a/root").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", tree.join("a/other").c_str()), 0);
  auto snapshot = snapshot_java_files(tree.join("a"));
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  // "up" and "root" lead to the tree's top, "other" and the top's "elsewhere" to one
  // directory: each is taken under the first of its paths in depth-first listing order.
  std::string first_to_elsewhere;
  std::string top_reached_by;
  // The listing order is up to the file system, so the expected path is found by a second walk
  // instead of being fixed here. Only the first hit is kept.
  walk_tree(tree.join("a"), WalkOptions{.follow_directory_links = true}, [&](const WalkEntry& e) {
    if (e.name == "E.java" && first_to_elsewhere.empty()) first_to_elsewhere = e.path;
    return true;
  });
  // A.java appears once although "a/up/a" also leads to it.
  EXPECT_EQ(sorted_keys(*snapshot), (Paths{tree.join("a/A.java"), first_to_elsewhere}));
  EXPECT_TRUE(first_to_elsewhere == tree.join("a/other/E.java") ||
              first_to_elsewhere == tree.join("a/root/elsewhere/E.java") ||
              first_to_elsewhere == tree.join("a/up/elsewhere/E.java"))
      << first_to_elsewhere;
}

TEST(WarmupSnapshot, ChainOfDoubleLinksTakesEachDirectoryOnce) {
  // Levels l0 .. l30 side by side, each but the last with two links, "a" and "b", to the
  // next and one Java file; taken per path, the walk would list 2^30 directories.
  Tree tree;
  constexpr int DEPTH = 30;
  for (int i = 0; i <= DEPTH; ++i) tree.write(level(i) + "/F.java");
  for (int i = 0; i < DEPTH; ++i) {
    // The link text is resolved from the folder holding the link, so "../l1" inside l0 names its
    // sibling l1.
    ASSERT_EQ(::symlink(("../" + level(i + 1)).c_str(), tree.join(level(i) + "/a").c_str()), 0);
    ASSERT_EQ(::symlink(("../" + level(i + 1)).c_str(), tree.join(level(i) + "/b").c_str()), 0);
  }
  auto snapshot = snapshot_java_files(tree.join(level(0)));
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  ASSERT_EQ(snapshot->size(), std::size_t{DEPTH + 1});  // one F.java per level
  // Level i is taken under the first path that reaches it, i links below l0.
  std::vector<bool> levels(DEPTH + 1, false);
  for (const auto& [path, time] : *snapshot) {
    std::string below = path.substr(tree.join(level(0)).size());
    // For level 2 the rest of the path is "/a/a/F.java": 3 slashes less the one before the file
    // name give 2 links.
    std::size_t links = std::count(below.begin(), below.end(), '/') - 1;
    ASSERT_LE(links, std::size_t{DEPTH}) << path;
    levels[links] = true;
  }
  // There are 31 files and 31 possible link counts, 0 to 30, so finding every count means that
  // each level was taken exactly once.
  EXPECT_EQ(std::count(levels.begin(), levels.end(), true), DEPTH + 1);
  auto again = snapshot_java_files(tree.join(level(0)));
  ASSERT_TRUE(again);
  EXPECT_EQ(sorted_keys(*again), sorted_keys(*snapshot));  // however the threads ran
}

// A missing folder fails at the first status query. A plain file passes that and fails only when
// it is opened as a directory. Both must give the same form of message.
TEST(WarmupSnapshot, FailuresNameTheDirectory) {
  Tree tree;
  std::string file = tree.write("A.java");
  const struct {
    std::string dir;
    std::string error;
  } cases[] = {
      {file, "read_dir failed for " + file + ": Not a directory"},
      {tree.join("missing"),
       "read_dir failed for " + tree.join("missing") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto snapshot = snapshot_java_files(c.dir);
    ASSERT_FALSE(snapshot) << c.dir;
    EXPECT_EQ(snapshot.error().text, c.error) << c.dir;
  }
}

// The root queues 40 subdirectories at once, which gives helper threads work to share. Each holds
// Java files at three depths, so 120 paths are expected, and the text files must be left out.
TEST(WarmupSnapshot, WideTreeIsWalkedWhole) {
  Tree tree;
  Paths expected;
  for (int d = 0; d < 40; ++d) {
    for (const char* file : {"A.java", "deep/B.java", "deep/er/C.java", "notes.txt"}) {
      std::string relative = std::to_string(d);
      relative.insert(0, 1, 'd');
      relative += '/';
      relative += file;
      tree.write(relative);
      if (relative.ends_with(".java")) expected.push_back(tree.join(relative));
    }
  }
  std::sort(expected.begin(), expected.end());
  // Thread timing differs from run to run, so one matching walk would show little.
  for (int run = 0; run < 3; ++run) {
    auto snapshot = snapshot_java_files(tree.path());
    ASSERT_TRUE(snapshot) << snapshot.error().text;
    EXPECT_EQ(sorted_keys(*snapshot), expected) << "run " << run;
  }
}

// The root already ends in a slash, and joining must not add a second one, or the key would differ
// from the plain path.
TEST(WarmupSnapshot, RootJoinKeepsOneSeparator) {
  Tree tree;
  tree.write("A.java");
  auto snapshot = snapshot_java_files(tree.path() + "/");
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_EQ(sorted_keys(*snapshot), Paths{tree.join("A.java")});
}

// FF is never valid in UTF-8, and C3 lacks its second byte, so each becomes its own replacement
// character (EF BF BD). E2 82 is the start of a three-byte character and is replaced as one unit.
// The names are still recognised as Java files.
TEST(WarmupSnapshot, InvalidUtf8NamesAreReplaced) {
  Tree tree;
  tree.write("bad\xFF\xC3.java");
  tree.write("cut\xE2\x82.java");
  auto snapshot = snapshot_java_files(tree.path());
  ASSERT_TRUE(snapshot) << snapshot.error().text;
  EXPECT_EQ(sorted_keys(*snapshot), (Paths{tree.join("bad\xEF\xBF\xBD\xEF\xBF\xBD.java"),
                                           tree.join("cut\xEF\xBF\xBD.java")}));
}

}  // namespace
}  // namespace engine
