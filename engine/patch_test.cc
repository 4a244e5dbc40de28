/*
 * Runs apply_search_replace on real files in a temporary directory and then checks what the disk
 * holds: the target, the backup beside it and often the full list of names, so that a stray
 * temporary file fails the test. The cases go from plain matches and misses through refused or
 * interrupted writes to links, leftovers and concurrent patches. Tests that must act in the middle
 * of a patch install a callback with set_patch_pause and clear it after the call. Tests that
 * change the working directory or the file-size limit put it back before they check the result.
 */
#include "patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "patch_lock.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system's temp dir, removed with everything in it.
class Patch : public ::testing::Test {
 protected:
  // An immutable file cannot be unlinked, so the attribute has to go before tree_ is destroyed
  // with the fixture, which happens after TearDown.
  void TearDown() override {
    for (const std::string& path : immutable_) set_immutable(path, false);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, std::string_view content) const {
    return tree_.write(name, content);
  }
  static std::string read(const std::string& p) { return test_support::read_file(p); }
  // The names in the directory, to prove that no temporary file was left behind.
  std::set<std::string> names() const {
    // The iterator does not descend, so a file inside a subdirectory shows up only as that
    // subdirectory's name. Names that start with a dot are included, which matters because the
    // temporary files have such names.
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.insert(entry.path().filename());
    return out;
  }
  // Sets or clears the immutable attribute (what `chattr +i` does); true when it worked.
  static bool set_immutable(const std::string& p, bool on) {
    // Read-only access is enough for the attribute calls, and an immutable file could not be
    // opened for writing when the attribute is to be cleared. O_NONBLOCK keeps the open from
    // waiting on a FIFO.
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    // The set call replaces the whole flag word, so the current flags are read first and only one
    // bit is changed. If the read fails the set is skipped, as it would wipe the file's other
    // attributes.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  void make_immutable(const std::string& p) {
    ASSERT_TRUE(set_immutable(p, true))
        << "cannot set the immutable attribute on " << p << ": " << std::strerror(errno)
        << " (needs root and a file system with `chattr +i` support, e.g. ext4 or xfs)";
    // Recorded only once the attribute is set, so TearDown clears exactly the files that were made
    // immutable here.
    immutable_.push_back(p);
  }

  test_support::TempTree tree_;
  // Initialised from tree_, so it must stay declared after it: members are built in declaration
  // order.
  std::string dir_ = tree_.path();
  std::vector<std::string> immutable_;
};

// Matches are taken from left to right and the search resumes behind each one: in "aaa" the pair
// at 0 is replaced and the single "a" left over stays, giving "ba" and a count of 1. Inserted text
// is not searched again, so "a" to "aa" counts once. "$1", "{}" and "\1" have no special meaning,
// and neither have "." and "*" in the search text.
TEST_F(Patch, ReplacesLiteralNonOverlappingMatches) {
  static const struct {
    const char* content;
    const char* search;
    const char* replace;
    const char* patched;
    uint64_t replacements;
  } cases[] = {
      {"aaaa", "aa", "b", "bb", 2},
      {"aaa", "aa", "b", "ba", 1},
      {"x = 1;", "1", "$1", "x = $1;", 1},
      {"x = 1;", "1", "{}", "x = {};", 1},
      {"a", "a", "aa", "aa", 1},
      {"foo bar foo baz foo", "foo", "", " bar  baz ", 3},
      {"Foo foo FOO", "foo", "x", "Foo x FOO", 1},
      {"caf\xc3\xa9 caf\xc3\xa9", "\xc3\xa9", "e", "cafe cafe", 2},
      {"one\r\ntwo\r\n", "one\r\ntwo", "1\n2", "1\n2\r\n", 1},
      {"a.b*c", ".b*", "\\1", "a\\1c", 1},
  };
  // The rows share one file name, so from the second row on the patch also has to replace the
  // backup the row before it left.
  for (const auto& c : cases) {
    std::string target = write("File.txt", c.content);
    Result<PatchResult> result = apply_search_replace(target, c.search, c.replace);
    ASSERT_TRUE(result) << c.content << ": " << result.error().text;
    EXPECT_EQ(result->replacements, c.replacements) << c.content;
    EXPECT_EQ(result->target_file, target) << c.content;
    EXPECT_EQ(result->backup_file, target + ".patchlet.bak") << c.content;
    EXPECT_EQ(read(target), c.patched) << c.content;
    EXPECT_EQ(read(target + ".patchlet.bak"), c.content) << c.content;
  }
}

TEST_F(Patch, ReplacesEveryOneOfManyOccurrences) {
  // 1,048,579 bytes, three more than a power of two, so the content does not end on a round block
  // boundary. Each byte is a match and the result is twice as long, 2,097,158 bytes.
  std::string content((1 << 20) + 3, 'a');
  std::string target = write("Many.txt", content);
  Result<PatchResult> result = apply_search_replace(target, "a", "bc");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->replacements, content.size());
  std::string expected;
  for (std::size_t i = 0; i < content.size(); ++i) expected += "bc";
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
  EXPECT_TRUE(read(target) == expected);
  EXPECT_TRUE(read(target + ".patchlet.bak") == content);
}

// A miss is a success, not an error: the result has a count of zero and an empty backup path, and
// callers have to look at those. The rows include a search text longer than the content and an
// empty file.
TEST_F(Patch, MissWritesNothing) {
  static const struct {
    const char* content;
    const char* search;
  } cases[] = {
      {"line one\r\nline two\r\n", "line one\nline two"},  // no line-ending normalisation
      {"Hello", "hello"},
      {"abc", "abcd"},
      {"", "x"},
  };
  for (const auto& c : cases) {
    std::string target = write("Miss.txt", c.content);
    Result<PatchResult> result = apply_search_replace(target, c.search, "X");
    ASSERT_TRUE(result) << c.content << ": " << result.error().text;
    EXPECT_EQ(result->replacements, 0u) << c.content;
    EXPECT_EQ(result->backup_file, "") << c.content;
    EXPECT_EQ(result->target_file, target) << c.content;
    EXPECT_EQ(read(target), c.content) << c.content;
    EXPECT_EQ(names(), std::set<std::string>{"Miss.txt"}) << c.content;
  }
}

TEST_F(Patch, MissLeavesAnOlderBackupAlone) {
  std::string target = write("App.java", "class App {}");
  std::string backup = write("App.java.patchlet.bak", "older backup");
  struct stat before {};
  ASSERT_EQ(::stat(backup.c_str(), &before), 0);
  ASSERT_TRUE(apply_search_replace(target, "missing", "x"));
  struct stat after {};
  ASSERT_EQ(::stat(backup.c_str(), &after), 0);
  EXPECT_EQ(read(backup), "older backup");
  // A backup replaced by a new file would have another inode, and one rewritten in place with the
  // same bytes would have another modification time. The content check alone would notice neither.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(read(target), "class App {}");
}

TEST_F(Patch, BackupHoldsTheContentFromJustBeforeEachPatch) {
  std::string target = write("App.java", "v1 v1 v1");
  Result<PatchResult> first = apply_search_replace(target, "v1", "v2");
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->replacements, 3u);
  EXPECT_EQ(first->backup_file, path("App.java.patchlet.bak"));
  EXPECT_EQ(read(path("App.java.patchlet.bak")), "v1 v1 v1");
  // "v2 v2 v2" holds only one non-overlapping "v2 v2", so the result is "v3 v2". The backup then
  // holds the state before this second patch; the original "v1 v1 v1" is gone, because only one
  // generation is kept.
  Result<PatchResult> second = apply_search_replace(target, "v2 v2", "v3");
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(read(target), "v3 v2");
  EXPECT_EQ(read(path("App.java.patchlet.bak")), "v2 v2 v2");
  EXPECT_EQ(names(), (std::set<std::string>{"App.java", "App.java.patchlet.bak"}));
}

// A trailing slash is dropped before the suffix is added. Where the last component is missing, is
// ".." or is not valid UTF-8, the name unknown_file stands in; for ".." it goes inside that
// directory, while an invalid name is replaced, so "dir/bad\xff" gives
// "dir/unknown_file.patchlet.bak".
TEST_F(Patch, BackupPathReplacesTheLastComponent) {
  static const struct {
    const char* target;
    const char* backup;
  } cases[] = {
      {"App.java", "App.java.patchlet.bak"},
      {"src/main/App.java", "src/main/App.java.patchlet.bak"},
      {"/abs/App.java", "/abs/App.java.patchlet.bak"},
      {"./App.java", "./App.java.patchlet.bak"},
      {"dir/App.java/", "dir/App.java.patchlet.bak"},
      {".hidden", ".hidden.patchlet.bak"},
      {"dir/caf\xc3\xa9.txt", "dir/caf\xc3\xa9.txt.patchlet.bak"},
      {"dir/bad\xff", "dir/unknown_file.patchlet.bak"},
      {"", "unknown_file.patchlet.bak"},
      {"/", "/unknown_file.patchlet.bak"},
      {"..", "../unknown_file.patchlet.bak"},
      {"dir/..", "dir/../unknown_file.patchlet.bak"},
      {"dir/", "dir.patchlet.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_path_for(c.target), c.backup) << c.target;
}

TEST_F(Patch, RelativeTargetResolvesAgainstTheWorkingDirectory) {
  fs::create_directories(path("src"));
  write("src/App.java", "int x = 1;");
  fs::path previous = fs::current_path();
  // The working directory belongs to the whole process. It is put back right after the call, since
  // a failed ASSERT would leave the test and strand later tests in a directory about to be
  // deleted.
  fs::current_path(dir_);
  Result<PatchResult> result = apply_search_replace("src/App.java", "1", "2");
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error().text;
  // Both paths in the answer stay relative, as the caller wrote them, and are not made absolute.
  EXPECT_EQ(result->target_file, "src/App.java");
  EXPECT_EQ(result->backup_file, "src/App.java.patchlet.bak");
  EXPECT_EQ(read(path("src/App.java")), "int x = 2;");
  EXPECT_EQ(read(path("src/App.java.patchlet.bak")), "int x = 1;");
}

TEST_F(Patch, UnreadableTargetsFailBeforeAnythingIsWritten) {
  static const struct {
    const char* name;
    // Puts the unfit entry at the given path; the row for the missing file creates nothing.
    void (*make)(const std::string& p);
    const char* error;
  } cases[] = {
      {"missing.txt", [](const std::string&) {}, "No such file or directory"},
      {"dir", [](const std::string& p) { fs::create_directory(p); }, "Is a directory"},
      // A FIFO without a writer would block an open for reading forever.
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "Invalid argument"},
      {"socket",
       [](const std::string& p) {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // At most one byte less than the field is copied, so the zero that addr{} put at the end
         // stays as terminator.
         std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
         // Binding creates the socket's entry in the directory, and the entry outlives the
         // descriptor, which can therefore be closed at once.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
         ::close(fd);
       },
       "Invalid argument"},
      {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "Invalid argument"},
      {"dangling", [](const std::string& p) { fs::create_symlink("nowhere", p); },
       "No such file or directory"},
      {"binary.bin",
       [](const std::string& p) { std::ofstream(p, std::ios::binary) << "ok \xff\xfe ok"; },
       "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    std::string target = path(c.name);
    c.make(target);
    // Taken after the entry was made, so the later comparison shows only what the patch itself
    // added or removed.
    std::set<std::string> before = names();
    // "ok" does occur in binary.bin, so that row fails because of its encoding and not for want of
    // a match.
    Result<PatchResult> result = apply_search_replace(target, "ok", "x");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.error) << c.name;
    EXPECT_EQ(names(), before) << c.name;
  }
}

TEST_F(Patch, BackupThatCannotBeWrittenLeavesTheTargetUnchanged) {
  std::string target = write("App.java", "old old");
  // A directory in the backup's place cannot be replaced by a file, not even by root, so this
  // failure needs no special rights or permission bits.
  fs::create_directory(path("App.java.patchlet.bak"));
  Result<PatchResult> result = apply_search_replace(target, "old", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Is a directory");
  EXPECT_EQ(read(target), "old old");
  EXPECT_TRUE(fs::is_empty(path("App.java.patchlet.bak")));
  EXPECT_EQ(names(), (std::set<std::string>{"App.java", "App.java.patchlet.bak"}));
}

TEST_F(Patch, ImmutableTargetIsRefusedBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable attribute";
  std::string target = write("App.java", "old old");
  make_immutable(target);
  // The file can still be read and "old" does match, so the refusal comes from the attribute. The
  // single name checked below proves that the backup was not made first.
  Result<PatchResult> result = apply_search_replace(target, "old", "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Operation not permitted");
  EXPECT_EQ(read(target), "old old");
  EXPECT_EQ(names(), std::set<std::string>{"App.java"});
}

// A write that runs out of room: the process's file-size limit stops it the way a full
// disk would, on any file system and for root too. The target keeps its old content and
// its one name; the backup is a copy of its own where one fits, else there is none.
TEST_F(Patch, TargetWriteCutShortLeavesNoTornFileAndNoExtraName) {
  static const struct {
    const char* line;
    // The target has 4096 bytes and each "a" becomes "aaa", so the new content needs 12288. A
    // limit of 8192 lets the backup copy through but stops the new content; 2048 stops both.
    rlim_t limit;
    bool backup;
  } cases[] = {
      {"the backup fits, the doubled content does not", 8192, true},
      {"not even the backup fits", 2048, false},
  };
  for (const auto& c : cases) {
    std::string old_content(4096, 'a');
    std::string target = write("Big.txt", old_content);
    // Removes the backup of the row before, or the check for a single name in the second row would
    // fail on it.
    fs::remove(path("Big.txt.patchlet.bak"));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. When it is ignored, the write that passes the limit
    // fails with EFBIG instead, whose text is "File too large".
    auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    rlimit limit = saved;
    limit.rlim_cur = c.limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    Result<PatchResult> result = apply_search_replace(target, "a", "aaa");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, saved_handler);
    // The limit and the signal handler are already restored here, because a failed ASSERT returns
    // from the test at once.
    ASSERT_FALSE(result) << c.line;
    EXPECT_EQ(result.error().text, "File too large") << c.line;
    EXPECT_TRUE(read(target) == old_content) << c.line;
    EXPECT_EQ(fs::hard_link_count(target), 1u) << c.line;
    if (c.backup) {
      EXPECT_TRUE(read(path("Big.txt.patchlet.bak")) == old_content) << c.line;
      EXPECT_EQ(fs::hard_link_count(path("Big.txt.patchlet.bak")), 1u) << c.line;
      EXPECT_EQ(names(), (std::set<std::string>{"Big.txt", "Big.txt.patchlet.bak"})) << c.line;
    } else {
      EXPECT_EQ(names(), std::set<std::string>{"Big.txt"}) << c.line;
    }
  }
}

TEST_F(Patch, ReaderOfTheOldFileNeverSeesAHalfWrittenOne) {
  std::string old_content = std::string(3 << 20, 'x') + "marker";
  std::string target = write("Large.txt", old_content);
  // Opened before the patch, this descriptor stays on the old inode. It shows the old bytes only
  // if the patch puts a new file under the name; writing into the old one would show through.
  int reader = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(apply_search_replace(target, "marker", "MARKER"));
  // One byte more than the old content, so that a file that has grown would be noticed too.
  std::string seen(old_content.size() + 1, '\0');
  ssize_t n = ::pread(reader, seen.data(), seen.size(), 0);
  ::close(reader);
  // A failed read becomes an empty string, which makes the comparison below fail.
  seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_TRUE(seen == old_content);  // the old file, whole
  EXPECT_TRUE(read(target) == std::string(3 << 20, 'x') + "MARKER");
}

TEST_F(Patch, KeepsPermissionBitsAndOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  std::string target = write("run.sh", "echo old");
  ASSERT_EQ(::chmod(target.c_str(), 04751), 0);
  ASSERT_EQ(::chown(target.c_str(), 1234, 5678), 0) << "needs root: " << std::strerror(errno);
  ASSERT_EQ(::chmod(target.c_str(), 04751), 0);  // chown cleared set-user-ID
  ASSERT_TRUE(apply_search_replace(target, "old", "new"));
  for (const std::string& p : {target, target + ".patchlet.bak"}) {
    struct stat status {};
    ASSERT_EQ(::stat(p.c_str(), &status), 0) << p;
    // The mask drops the file type but keeps the set-user-ID, set-group-ID and sticky bits along
    // with the ordinary permissions.
    EXPECT_EQ(status.st_mode & 07777, 04751u) << p;
    EXPECT_EQ(status.st_uid, 1234u) << p;
    EXPECT_EQ(status.st_gid, 5678u) << p;
  }
  EXPECT_EQ(read(target), "echo new");
}

TEST_F(Patch, SymbolicLinkStaysAndItsFileIsEdited) {
  fs::create_directories(path("real"));
  fs::create_directories(path("links"));
  std::string real = write("real/App.java", "old");
  std::string link = path("links/App.java");
  // A relative link is resolved from the directory it lies in, here links, not from the working
  // directory.
  fs::create_symlink("../real/App.java", link);
  Result<PatchResult> result = apply_search_replace(link, "old", "new");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../real/App.java");
  EXPECT_EQ(read(real), "new");
  // The backup goes beside the path as given, as a file of its own.
  EXPECT_EQ(result->backup_file, link + ".patchlet.bak");
  EXPECT_FALSE(fs::is_symlink(link + ".patchlet.bak"));
  EXPECT_EQ(read(link + ".patchlet.bak"), "old");
  EXPECT_EQ(names(), (std::set<std::string>{"links", "real"}));
  EXPECT_EQ(fs::directory_iterator(path("real"))->path().filename(), "App.java");
}

TEST_F(Patch, HardLinkedFileIsEditedInPlaceForEveryName) {
  std::string first = write("a.txt", "old text");
  std::string second = path("b.txt");
  fs::create_hard_link(first, second);
  struct stat before {};
  ASSERT_EQ(::stat(first.c_str(), &before), 0);
  // A new file renamed over a.txt would leave b.txt with the old text. So a file with a second
  // name is written in place, which keeps its inode and link count, and the backup has to be a
  // separate copy.
  ASSERT_TRUE(apply_search_replace(first, "old", "new longer"));
  struct stat after {};
  ASSERT_EQ(::stat(second.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(read(second), "new longer text");
  EXPECT_EQ(read(first + ".patchlet.bak"), "old text");
  // The content shrinks from 15 bytes to 5, so the in-place write must also cut off the old tail.
  // It goes in through the second name and is read back through the first.
  ASSERT_TRUE(apply_search_replace(second, "new longer text", "short"));
  EXPECT_EQ(read(first), "short");
}

// A write of the target that failed after its backup was linked leaves the backup as a
// second name of the target; the next patch must split them, not edit both.
TEST_F(Patch, BackupSharingTheTargetFileIsSplitOff) {
  std::string target = write("App.java", "first");
  // The target now has two names like any hard-linked file, but the second is its own backup. An
  // edit in place would change the backup as well and lose the old content.
  fs::create_hard_link(target, path("App.java.patchlet.bak"));
  Result<PatchResult> result = apply_search_replace(target, "first", "second");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read(target), "second");
  EXPECT_EQ(read(path("App.java.patchlet.bak")), "first");
  EXPECT_EQ(fs::hard_link_count(target), 1u);
  ASSERT_TRUE(apply_search_replace(target, "second", "third"));
  EXPECT_EQ(read(target), "third");
  EXPECT_EQ(read(path("App.java.patchlet.bak")), "second");
  EXPECT_EQ(names(), (std::set<std::string>{"App.java", "App.java.patchlet.bak"}));
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

// The directory link a deploy switches ("current" from v1 to v2) while a patch of a file
// below it runs: only the file that was read is written, its backup lands beside it, and
// nothing is left behind, wherever the switch falls.
TEST_F(Patch, DirectoryLinkSwitchedMidPatchWritesOnlyTheFileRead) {
  static const struct {
    const char* line;
    // The step of the patch at which the callback moves "current" from v1 to v2.
    PatchStep switch_at;
    bool second_name;  // the file has a second name, so it is rewritten in place
    bool via_link;     // the target is a link beside the file ("live.txt" -> "config.txt")
  } cases[] = {
      {"switched after the read, replaced by a new file", PatchStep::read, false, false},
      {"switched before the rename", PatchStep::before_rename, false, false},
      {"switched after the read, rewritten in place", PatchStep::read, true, false},
      {"a link target, switched after the read", PatchStep::read, false, true},
  };
  for (const auto& c : cases) {
    // Each row gets a tree of its own, as the row before has already switched its link.
    test_support::TempTree deploy;
    deploy.write("v1/config.txt", "v1 old value");
    deploy.write("v2/config.txt", "v2 own value");
    deploy.mkdir("keep");
    if (c.second_name) {
      // The extra name lies outside v1 and v2, so the lists of names expected there stay the same.
      fs::create_hard_link(deploy.path("v1/config.txt"), deploy.path("keep/second"));
    }
    std::set<std::string> v1_names = {"config.txt"};
    std::set<std::string> v2_names = {"config.txt"};
    std::string name = "config.txt";
    if (c.via_link) {
      deploy.symlink("config.txt", "v1/live.txt");
      deploy.symlink("config.txt", "v2/live.txt");
      // The backup is named after the link, live.txt, while the edit lands in config.txt, the file
      // the link leads to.
      name = "live.txt";
      v1_names.insert("live.txt");
      v2_names.insert("live.txt");
    }
    v1_names.insert(name + ".patchlet.bak");
    deploy.symlink("v1", "current");
    set_patch_pause([&](PatchStep step) {
      // The callback runs at more than one step of a patch; only the step of this row makes the
      // switch.
      if (step != c.switch_at) return;
      // A new link cannot be created over an existing name, so it is made as "next" and renamed
      // over "current". The rename acts on the link itself, not on the directory behind it, and is
      // atomic; "next" is gone afterwards.
      deploy.symlink("v2", "next");
      fs::rename(deploy.path("next"), deploy.path("current"));
    });
    Result<PatchResult> result = apply_search_replace(deploy.path("current/" + name), "old", "new");
    // The callback refers to locals of this loop, so it must not stay installed beyond them.
    set_patch_pause(nullptr);
    ASSERT_TRUE(result) << c.line << ": " << result.error().text;
    EXPECT_EQ(result->replacements, 1u) << c.line;
    EXPECT_EQ(read(deploy.path("v1/config.txt")), "v1 new value") << c.line;
    EXPECT_EQ(read(deploy.path("v1/" + name + ".patchlet.bak")), "v1 old value") << c.line;
    EXPECT_EQ(read(deploy.path("v2/config.txt")), "v2 own value") << c.line;
    EXPECT_EQ(names_in(deploy.path("v1")), v1_names) << c.line;
    EXPECT_EQ(names_in(deploy.path("v2")), v2_names) << c.line;
    EXPECT_EQ(names_in(deploy.path()), (std::set<std::string>{"current", "keep", "v1", "v2"}))
        << c.line;
  }
}

// A patch killed part-way leaves its temporary file (and perhaps the temporary link of its
// backup): the next patch of the same file removes them, unless another process still
// holds the file locked while it writes it.
TEST_F(Patch, LeftoversOfAKilledPatchAreRemovedByTheNext) {
  std::string target = write("App.java", "class Old {}");
  // Much longer than the new content, so a leftover that was written over without being cut would
  // show in the target.
  write(".App.java.patchlet-new", std::string(4096, 'x'));
  fs::create_hard_link(target, path(".App.java.patchlet.bak.patchlet-link"));
  Result<PatchResult> result = apply_search_replace(target, "Old", "New");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read(target), "class New {}");
  EXPECT_EQ(read(path("App.java.patchlet.bak")), "class Old {}");
  EXPECT_EQ(names(), (std::set<std::string>{"App.java", "App.java.patchlet.bak"}));

  std::string busy = write(".App.java.patchlet-new", "being written");
  int fd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // The lock is held through another open file description, as another process holds it.
  Result<PatchResult> refused = apply_search_replace(target, "New", "Newer");
  ::close(fd);
  ASSERT_FALSE(refused);
  // The patch does not wait for the lock on the temporary file: it gives up with EAGAIN, and both
  // the target and the busy file keep their content.
  EXPECT_EQ(refused.error().text, system_error_text(EAGAIN));
  EXPECT_EQ(read(target), "class New {}");
  EXPECT_EQ(read(busy), "being written");
}

// Two entries whose names agree in their first 200 bytes and differ after them: the
// temporary files of one never stand in for the other's, even while both are patched.
TEST_F(Patch, LongNamesThatShareABeginningHaveTemporariesOfTheirOwn) {
  // The longer backup name has 200 + 11 + 13 = 224 bytes, still below the 255 that Linux file
  // systems commonly allow.
  std::string shared(200, 'n');
  std::string first = write(shared + "-first.txt", "first old");
  std::string second = write(shared + "-second.txt", "second old");
  // A placeholder error: if the callback never runs, the check of inner below fails instead of
  // passing unnoticed.
  Result<PatchResult> inner = Error{"not run"};
  bool inside = false;
  set_patch_pause([&](PatchStep step) {
    // The inner patch can reach the same step and call this callback again; without the flag it
    // would start yet another patch of the second file.
    if (step != PatchStep::before_rename || inside) return;
    inside = true;  // the first patch waits before its rename while the second runs
    inner = apply_search_replace(second, "old", "new");
  });
  Result<PatchResult> outer = apply_search_replace(first, "old", "new");
  set_patch_pause(nullptr);
  ASSERT_TRUE(outer) << outer.error().text;
  ASSERT_TRUE(inner) << inner.error().text;
  EXPECT_EQ(read(first), "first new");
  EXPECT_EQ(read(second), "second new");
  EXPECT_EQ(read(first + ".patchlet.bak"), "first old");
  EXPECT_EQ(read(second + ".patchlet.bak"), "second old");
}

TEST_F(Patch, ConcurrentPatchesOfOneFileKeepEveryEdit) {
  constexpr int kThreads = 24;
  std::string content;
  for (int i = 0; i < kThreads; ++i) content += "<marker" + std::to_string(i) + ">\n";
  std::string target = write("Shared.java", content);
  // Half of the writers go through a link, so two paths name the one file.
  std::string link = path("Link.java");
  fs::create_symlink("Shared.java", link);
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed. The elements are read after every thread has been joined.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The closing ">" is part of the search text. Without it "<marker1" would also match the
      // start of "<marker10>" and the count would not be 1.
      std::string marker = "<marker" + std::to_string(i) + ">";
      // Odd threads use the link, even ones the file. If two patches could read the same content,
      // the later write would drop the earlier edit; a lock kept per path instead of per file
      // would allow just that.
      Result<PatchResult> r =
          apply_search_replace(i % 2 ? link : target, marker, "<done" + std::to_string(i) + ">");
      if (!r) {
        errors[i] = r.error().text;
      } else if (r->replacements != 1) {
        errors[i] = "replacements " + std::to_string(r->replacements);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string expected;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    expected += "<done" + std::to_string(i) + ">\n";
  }
  EXPECT_EQ(read(target), expected);
  EXPECT_EQ(locked_file_count(), 0u);
  // Each path has its own backup beside it. What they hold depends on the order of the threads, so
  // only their names are checked.
  EXPECT_EQ(names(), (std::set<std::string>{"Link.java", "Link.java.patchlet.bak", "Shared.java",
                                            "Shared.java.patchlet.bak"}));
}

TEST_F(Patch, LockOfOneFileDoesNotHoldUpAnother) {
  std::string busy = write("Busy.txt", "x");
  std::string other = write("Other.txt", "x");
  struct stat status {};
  ASSERT_EQ(::stat(busy.c_str(), &status), 0);
  // Held by this thread for the rest of the test. If the patch of the other file needed the same
  // lock, the call below would block forever.
  FileLock held(FileIdentity{status.st_dev, status.st_ino});
  EXPECT_EQ(locked_file_count(), 1u);
  Result<PatchResult> result = apply_search_replace(other, "x", "y");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read(other), "y");
  // The patch has released its own lock; the one left is the lock held above.
  EXPECT_EQ(locked_file_count(), 1u);
}

TEST_F(Patch, LockTableEmptiesWhenPatchesEnd) {
  for (int i = 0; i < 50; ++i) {
    std::string target = write(std::to_string(i) + ".txt", "old");
    ASSERT_TRUE(apply_search_replace(target, "old", "new"));
    // A miss ends without writing anything, yet it has to give its lock back just like a patch
    // that succeeds.
    ASSERT_TRUE(apply_search_replace(target, "absent", "new"));
  }
  ASSERT_FALSE(apply_search_replace(path("missing"), "old", "new"));
  EXPECT_EQ(locked_file_count(), 0u);
}

}  // namespace
}  // namespace engine
