// A fresh folder under the system's temp folder ($TMPDIR, else /tmp) for one test, removed
// with everything in it when the fixture goes, the tests' one place for temporary files.
// Making the folder or writing into it throws std::runtime_error on failure, so a test whose
// input could not be written fails instead of testing something else.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

class TempTree {
 public:
  TempTree();
  // Restores the permissions a test may have taken away, then removes everything.
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The folder; root() is the same.
  const std::string& path() const { return path_; }
  const std::string& root() const { return path_; }
  // path()/relative; join() is the same.
  std::string path(std::string_view relative) const;
  std::string join(std::string_view relative) const { return path(relative); }

  // Writes `content` to the file `relative` (replacing it), creating the folders on the way;
  // returns its path.
  std::string write(std::string_view relative, std::string_view content) const;
  // Creates the folder `relative` and those on the way.
  void mkdir(std::string_view relative) const;
  // A symbolic link `relative` that points at `target` (as given).
  void symlink(std::string_view target, std::string_view relative) const;

 private:
  std::string path_;
};

// A TempTree whose files hold a small class unless a test says otherwise.
class ClassTree : public TempTree {
 public:
  std::string write(std::string_view relative, std::string_view content = "class A {}\n") const {
    return TempTree::write(relative, content);
  }
};

}  // namespace test_support
