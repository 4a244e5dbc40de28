// The patch when the system refuses the hard link that would make the target's old inode
// its backup. This binary is linked with linkat() wrapped (cmake/patch.cmake): every call
// is counted, and while a test sets `refusal` each one fails with that errno, as a file
// system without hard links, a full link count or a missing /proc would make it fail. The
// backup must then be a copy of the old content, written before the target is replaced.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/engine.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

extern "C" int __real_linkat(int from_dir, const char* from, int to_dir, const char* to,
                             int flags);

namespace {

int refusal = 0;  // the errno every linkat() fails with; 0 passes the call on
int link_calls = 0;

}  // namespace

extern "C" int __wrap_linkat(int from_dir, const char* from, int to_dir, const char* to,
                             int flags) {
  ++link_calls;
  if (refusal != 0) {
    errno = refusal;
    return -1;
  }
  return __real_linkat(from_dir, from, to_dir, to, flags);
}

namespace engine {
namespace {

namespace fs = std::filesystem;

ino_t inode_of(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

TEST(PatchLinkRefused, BackupIsACopyWhenTheLinkIsRefused) {
  static const struct {
    const char* line;
    int refusal;
    bool older_backup;  // a backup of an earlier patch is there already
  } cases[] = {
      {"link allowed: the old inode is the backup", 0, false},
      {"file system without hard links", EPERM, false},
      {"file system without hard links, older backup", EPERM, true},
      {"link count at its maximum", EMLINK, false},
      {"no /proc to link from", ENOENT, false},
      {"every temporary name taken", EEXIST, false},
  };
  for (const auto& c : cases) {
    test_support::TempTree tree;
    std::string target = tree.write("App.java", "class Old { Old old; }");
    std::string backup = tree.path("App.java.patchlet.bak");
    if (c.older_backup) tree.write("App.java.patchlet.bak", "an older backup");
    ino_t old_inode = inode_of(target);
    refusal = c.refusal;
    link_calls = 0;
    Result<PatchResult> result = apply_search_replace(target, "Old", "New");
    refusal = 0;
    ASSERT_TRUE(result) << c.line << ": " << result.error().text;
    EXPECT_GT(link_calls, 0) << c.line;  // the patch took the path that links
    EXPECT_EQ(result->replacements, 2u) << c.line;
    EXPECT_EQ(result->target_file, target) << c.line;
    EXPECT_EQ(result->backup_file, backup) << c.line;
    EXPECT_EQ(test_support::read_file(target), "class New { New old; }") << c.line;
    EXPECT_EQ(fs::hard_link_count(target), 1u) << c.line;
    ASSERT_TRUE(fs::is_regular_file(backup)) << c.line << ": the answer names a missing backup";
    EXPECT_EQ(test_support::read_file(backup), "class Old { Old old; }") << c.line;
    EXPECT_EQ(inode_of(backup) == old_inode, c.refusal == 0) << c.line;
    EXPECT_EQ(fs::hard_link_count(backup), 1u) << c.line;
    EXPECT_EQ(names_in(tree.path()), (std::set<std::string>{"App.java", "App.java.patchlet.bak"}))
        << c.line;
  }
}

}  // namespace
}  // namespace engine
