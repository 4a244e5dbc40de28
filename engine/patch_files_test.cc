// How a patch writes a file: through a rename where a new file keeps everything the old one
// had, in place otherwise, and never past a file the user may not write. Each case runs the
// patch in a child process as root or as the unprivileged user nobody, so that permission
// bits, sticky directories and ownership apply as they would to the service's user.
#include "patch_files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;
constexpr uid_t OTHER = 1234;  // a user that is neither root nor nobody

std::string read(const std::string& path) { return test_support::read_file(path); }

void write(const std::string& path, const std::string& content, mode_t mode, uid_t owner) {
  std::ofstream(path, std::ios::binary) << content;
  if (owner != ::geteuid()) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path << ": " << std::strerror(errno);
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void make_directory(const std::string& path, mode_t mode, uid_t owner) {
  fs::create_directory(path);
  if (owner != ::geteuid()) {
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

struct stat status_of(const std::string& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status;
}

// "ok {replacements}" or the failure's text, from apply_search_replace run in a child
// process with the identity of `user`.
std::string patch_as(uid_t user, const std::string& target, const std::string& search,
                     const std::string& replace) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (user != ::geteuid() &&
        (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
      _exit(126);
    }
    Result<PatchResult> result = apply_search_replace(target, search, replace);
    std::string text = result ? "ok " + std::to_string(result->replacements) : result.error().text;
    ssize_t written = ::write(out[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + text;
  return text;
}

class PatchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.root().empty());
    ASSERT_EQ(::chmod(tree_.root().c_str(), 0755), 0);  // nobody must reach the cases
  }
  test_support::TempTree tree_;
};

// What a case expects of the target after the patch "old" -> "new" of "old text".
enum class Written { refused, renamed, in_place };

struct Case {
  const char* name;
  uid_t user;       // who runs the patch
  mode_t dir_mode;  // the directory holding the target
  uid_t dir_owner;
  mode_t file_mode;  // the target "t.txt", content "old text"
  uid_t file_owner;
  const char* prepare;  // "": nothing more; "backup:MODE:OWNER"; "link"; "xattr"
  Written written;
  const char* error;            // when refused
  std::set<std::string> names;  // the directory's entries afterwards
};

void prepare(const Case& c, const std::string& dir, const std::string& target) {
  std::string what = c.prepare;
  if (what.rfind("backup:", 0) == 0) {
    mode_t mode = static_cast<mode_t>(std::stoul(what.substr(7, 4), nullptr, 8));
    uid_t owner = static_cast<uid_t>(std::stoul(what.substr(12)));
    write(dir + "/t.txt.patchlet.bak", "stale backup", mode, owner);
  } else if (what == "link") {
    fs::create_hard_link(target, dir + "/second.txt");
  } else if (what == "xattr") {
    ASSERT_EQ(::setxattr(target.c_str(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
  }
}

TEST_F(PatchFiles, EachFileIsWrittenTheWayThatKeepsWhatItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and to be nobody";
  const std::set<std::string> both = {"t.txt", "t.txt.patchlet.bak"};
  const std::set<std::string> alone = {"t.txt"};
  const Case cases[] = {
      {"nobody, read-only file of root in an open directory", NOBODY, 0777, 0, 0444, 0, "",
       Written::refused, "Permission denied", alone},
      {"root, read-only file of root", 0, 0755, 0, 0444, 0, "", Written::renamed, "", both},
      {"nobody, own file in own directory", NOBODY, 0755, NOBODY, 0640, NOBODY, "",
       Written::renamed, "", both},
      {"root, file of another user", 0, 0755, OTHER, 0640, OTHER, "", Written::renamed, "", both},
      {"nobody, writable file of root, directory closed, no backup", NOBODY, 0755, 0, 0666, 0, "",
       Written::refused, "Permission denied", alone},
      {"nobody, writable file of root, directory closed, writable backup", NOBODY, 0755, 0, 0666, 0,
       "backup:0666:0", Written::in_place, "", both},
      {"nobody, writable file of root, directory closed, read-only backup", NOBODY, 0755, 0, 0666,
       0, "backup:0444:0", Written::refused, "Permission denied", both},
      {"nobody, writable file of root in a sticky directory", NOBODY, 01777, 0, 0666, 0, "",
       Written::in_place, "", both},
      {"nobody, own file in a sticky directory of root", NOBODY, 01777, 0, 0644, NOBODY, "",
       Written::in_place, "", both},
      {"nobody, own file, backup of root in a sticky directory", NOBODY, 01777, 0, 0644, NOBODY,
       "backup:0666:0", Written::in_place, "", both},
      {"root, file in a sticky directory of another user", 0, 01777, OTHER, 0644, 0, "",
       Written::in_place, "", both},
      {"nobody, writable file of root with two names",
       NOBODY,
       0777,
       0,
       0666,
       0,
       "link",
       Written::in_place,
       "",
       {"t.txt", "t.txt.patchlet.bak", "second.txt"}},
      {"root, file with an extended attribute", 0, 0755, 0, 0644, 0, "xattr", Written::in_place, "",
       both},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = tree_.path(std::to_string(index++));
    make_directory(dir, c.dir_mode, c.dir_owner);
    std::string target = dir + "/t.txt";
    write(target, "old text", c.file_mode, c.file_owner);
    prepare(c, dir, target);
    struct stat before = status_of(target);
    std::string backup = dir + "/t.txt.patchlet.bak";
    struct stat backup_before = status_of(backup);
    std::string old_backup = read(backup);

    std::string outcome = patch_as(c.user, target, "old", "new");

    struct stat after = status_of(target);
    EXPECT_EQ(after.st_uid, c.file_owner);
    EXPECT_EQ(after.st_gid, c.file_owner);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(names(dir), c.names);
    if (c.written == Written::refused) {
      EXPECT_EQ(outcome, c.error);
      EXPECT_EQ(read(target), "old text");
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(read(backup), old_backup);
      continue;
    }
    EXPECT_EQ(outcome, "ok 1");
    EXPECT_EQ(read(target), "new text");
    EXPECT_EQ(read(backup), "old text");
    EXPECT_EQ(status_of(backup).st_nlink, 1u);
    if (c.written == Written::renamed) {
      EXPECT_NE(after.st_ino, before.st_ino);
      EXPECT_EQ(status_of(backup).st_ino, before.st_ino);  // the old file is the backup
    } else {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    if (std::string(c.prepare) == "link") {
      EXPECT_EQ(read(dir + "/second.txt"), "new text");
    }
    if (std::string(c.prepare) == "xattr") {
      char value[8] = {};
      EXPECT_EQ(::getxattr(target.c_str(), "user.note", value, sizeof value), 4);
      EXPECT_STREQ(value, "kept");
    }
    // A backup this user could not replace was rewritten where it was.
    if (std::string(c.prepare).rfind("backup:0666:0", 0) == 0 && c.dir_mode == 0755) {
      EXPECT_EQ(status_of(backup).st_ino, backup_before.st_ino);
    }
    // A second patch finds nothing left over from the first.
    EXPECT_EQ(patch_as(c.user, target, "new", "newer"), "ok 1");
    EXPECT_EQ(read(target), "newer text");
    EXPECT_EQ(read(backup), "new text");
    EXPECT_EQ(names(dir), c.names);
  }
}

TEST_F(PatchFiles, TargetPathHoldingANulNamesNoFile) {
  std::string dir = tree_.path("nul");
  make_directory(dir, 0755, ::geteuid());
  std::string target = dir + "/a.txt";
  write(target, "old text", 0644, ::geteuid());
  std::vector<uid_t> users = {::geteuid()};
  if (::geteuid() == 0) users.push_back(NOBODY);
  for (uid_t user : users) {
    EXPECT_EQ(patch_as(user, target + std::string("\0.java", 6), "old", "new"), "Invalid argument")
        << user;
    EXPECT_EQ(read(target), "old text") << user;
    EXPECT_EQ(status_of(target).st_nlink, 1u) << user;
    EXPECT_EQ(names(dir), std::set<std::string>{"a.txt"}) << user;
  }
}

// A write in place that runs out of room (the file-size limit stops it the way a full disk
// would) puts the old bytes back; the backup holds them too.
TEST_F(PatchFiles, InPlaceWriteCutShortPutsTheOldContentBack) {
  std::string dir = tree_.path("cut");
  make_directory(dir, 0755, ::geteuid());
  std::string target = dir + "/big.txt";
  const std::string old_content(4096, 'a');
  write(target, old_content, 0644, ::geteuid());
  fs::create_hard_link(target, dir + "/other-name.txt");  // so it is written in place
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 8192;  // the backup fits, the doubled content does not
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Result<PatchResult> result = apply_search_replace(target, "a", "aaa");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "File too large");
  EXPECT_TRUE(read(target) == old_content);
  EXPECT_EQ(status_of(target).st_nlink, 2u);
  EXPECT_TRUE(read(target + ".patchlet.bak") == old_content);
  EXPECT_EQ(names(dir),
            (std::set<std::string>{"big.txt", "big.txt.patchlet.bak", "other-name.txt"}));
}

// A program that holds the target open for appending keeps writing into the target when it
// is rewritten in place; after a rename its writes go to the old file, now the backup.
TEST_F(PatchFiles, WriterHoldingTheTargetOpenFollowsTheWriteMethod) {
  static const struct {
    const char* name;
    bool in_place;
  } cases[] = {{"renamed", false}, {"in place", true}};
  for (const auto& c : cases) {
    std::string dir = tree_.path(c.name);
    make_directory(dir, 0755, ::geteuid());
    std::string target = dir + "/log.txt";
    write(target, "old line\n", 0644, ::geteuid());
    if (c.in_place) fs::create_hard_link(target, dir + "/other-name.txt");
    int writer = ::open(target.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0) << c.name;
    EXPECT_EQ(patch_as(::geteuid(), target, "old", "new"), "ok 1") << c.name;
    ASSERT_EQ(::write(writer, "later line\n", 11), 11) << c.name;
    ::close(writer);
    std::string backup = target + ".patchlet.bak";
    if (c.in_place) {
      EXPECT_EQ(read(target), "new line\nlater line\n") << c.name;
      EXPECT_EQ(read(backup), "old line\n") << c.name;
    } else {
      EXPECT_EQ(read(target), "new line\n") << c.name;
      EXPECT_EQ(read(backup), "old line\nlater line\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace engine
