/*
 * Checks the /proc readers against facts the test can establish for itself: its own process, a
 * forked child, a renamed temporary file and the live mount table. Only the parsing of mount table
 * text runs on fixed input. The group memory test depends on an order between two processes: the
 * child signals through a pipe once its memory is touched, and the parent measures only after
 * that.
 */
#include "engine/proc_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "tests/temp_tree.h"

namespace engine {
namespace {

// Gives this thread (the process's first one, whose name /proc/{pid}/stat shows) another
// name for as long as it lives.
class ScopedThreadName {
 public:
  // PR_GET_NAME fills up to 16 bytes with the terminating null, which is the size of saved_. The
  // old name has to be saved before the new one is set, or the destructor would put back the wrong
  // one.
  explicit ScopedThreadName(const char* name) {
    ::prctl(PR_GET_NAME, saved_);
    ::prctl(PR_SET_NAME, name);
  }
  ~ScopedThreadName() { ::prctl(PR_SET_NAME, saved_); }
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  char saved_[16] = {};
};

TEST(ProcFiles, AnyProcessReadsTheStatusWhateverTheProcessIsNamed) {
  // The kernel writes the name unescaped between parentheses, just before the state. With ") Z 1 1
  // (" a reader that stops at the first closing parenthesis would take state Z and parent 1; only
  // the last one ends the name.
  static const char* const names[] = {"plain", ") Z 1 1 (", "a)b", "((", ") X"};
  for (const char* name : names) {
    ScopedThreadName renamed(name);
    ProcessStatus own;
    EXPECT_TRUE(any_process([&](const ProcessStatus& p) {
      if (p.pid != ::getpid()) return false;
      // Copied out because the checks below run after the listing has ended. With no match, own
      // keeps its zeros.
      own = p;
      return true;
    })) << name;
    EXPECT_EQ(own.parent, ::getppid()) << name;
    EXPECT_EQ(own.group, ::getpgrp()) << name;
    // The process is running while it reads its own entry, so no other state can show.
    EXPECT_EQ(own.state, 'R') << name;
  }
}

// A process of a group of its own that has touched 64 MiB: the group holds at least that.
TEST(ProcFiles, GroupResidentBytesCountTheGroupsProcesses) {
  constexpr std::size_t TOUCHED = 64u << 20;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    char* block = static_cast<char*>(std::malloc(TOUCHED));
    // Allocation alone only reserves addresses; a write to each 4096-byte step makes the pages
    // resident, 16384 writes for 64 MiB.
    for (std::size_t i = 0; i < TOUCHED; i += 4096) block[i] = 1;
    (void)!::write(ready[1], "r", 1);
    ::pause();
    std::_Exit(block[0]);
  }
  ::setpgid(child, child);  // either side may set it first
  char byte;
  // Blocks until the child has touched its whole block, so the measurement below cannot come too
  // early.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_GE(group_resident_bytes(child), TOUCHED);
  EXPECT_EQ(group_resident_bytes(0), 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ProcFiles, AnyProcessIsFalseWhenNoneMatches) {
  int seen = 0;
  EXPECT_FALSE(any_process([&](const ProcessStatus& p) {
    ++seen;
    return p.group == -1;
  }));
  // Shows that the false above came from a listing that was gone through, not from an empty one.
  EXPECT_GT(seen, 0);
}

TEST(ProcFiles, DescriptorPathNamesTheOpenFileAfterARename) {
  test_support::TempTree tree;
  std::string first = tree.write("a", "content");
  int fd = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string moved = tree.path("b");
  ASSERT_EQ(std::rename(first.c_str(), moved.c_str()), 0);
  std::string linked = tree.path("c");
  EXPECT_EQ(
      ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW),
      0);
  struct stat opened, named;
  ASSERT_EQ(::fstat(fd, &opened), 0);
  ::close(fd);
  ASSERT_EQ(::stat(linked.c_str(), &named), 0);
  // An inode number is unique only within its file system, so the device is compared as well.
  EXPECT_EQ(opened.st_ino, named.st_ino);
  EXPECT_EQ(opened.st_dev, named.st_dev);
}

TEST(ProcFiles, MountPointsAreTheFifthFieldWithEscapesUndone) {
  // The escapes are octal: \040 is 32, a space, \011 is 9, a tab, and \134 is 92, a backslash. \9
  // is no octal escape and stays as written; the short and the empty line yield no mount point.
  const char table[] =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "40 22 0:35 / /tmp/a\\040b rw - tmpfs tmpfs rw\n"
      "41 22 8:1 /src /tmp/tab\\011and\\134slash rw - ext4 /dev/vda rw\n"
      "42 22 8:1 / /odd\\9 rw - ext4 /dev/vda rw\n"
      "short line\n"
      "\n";
  EXPECT_EQ(mount_points_of(table),
            (std::vector<std::string>{"/", "/tmp/a b", "/tmp/tab\tand\\slash", "/odd\\9"}));
}

TEST(ProcFiles, MountPointsUnderARootIncludeTheRootItself) {
  // /proc is mounted wherever this can be read ("/" need not be, in a chroot).
  std::vector<std::string> all = mount_points_under("/");
  EXPECT_NE(std::find(all.begin(), all.end(), "/proc"), all.end());
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  std::vector<std::string> proc = mount_points_under("/proc");
  EXPECT_NE(std::find(proc.begin(), proc.end(), "/proc"), proc.end());
  for (const std::string& point : mount_points_under("/proc")) {
    // The slash in the prefix matters: a sibling such as /process would pass a bare "/proc"
    // prefix.
    EXPECT_TRUE(point == "/proc" || point.starts_with("/proc/")) << point;
  }
  EXPECT_EQ(mount_points_under("/no/such/folder/at/all"), std::vector<std::string>{});
}

}  // namespace
}  // namespace engine
