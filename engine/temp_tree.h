// A fresh directory under the system's temp folder for a test, removed with everything in it
// when the fixture goes. Test-only.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace engine {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorn-tree-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  const std::string& path() const { return root_; }
  std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

  // Writes `content` to the file `relative`, creating the folders on the way; returns its path.
  std::string write(std::string_view relative, std::string_view content) const {
    std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

  void mkdir(std::string_view relative) const {
    std::filesystem::create_directories(path(relative));
  }

  // A symbolic link `relative` that points at `target` (as given).
  void symlink(std::string_view target, std::string_view relative) const {
    std::filesystem::create_symlink(std::string(target), path(relative));
  }

 private:
  std::string root_;
};

}  // namespace engine
