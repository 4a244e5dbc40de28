/*
 * Makes a uniquely named folder, fills it on request and deletes it at the end. The constructor
 * sets path_, from which the other methods build their full paths. Failures while setting up
 * throw, whereas the destructor collects error codes and drops them, so clean-up stays best
 * effort.
 */
#include "tests/temp_tree.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::error_code& ec) {
  throw std::runtime_error(what + ": " + ec.message());
}

}  // namespace

TempTree::TempTree() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) fail("no temporary folder", ec);
  std::string pattern = (base / "vorn-test-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so path_ can take the name only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("cannot make a folder like " + pattern, std::error_code(errno, std::generic_category()));
  }
  path_ = pattern;
}

TempTree::~TempTree() {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder is visited before its contents, so its rights are back before increment opens it.
    // Links are passed over because permissions would follow them and could change a target
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string TempTree::path(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string TempTree::write(std::string_view relative, std::string_view content) const {
  std::string full = path(relative);
  std::error_code ec;
  fs::create_directories(fs::path(full).parent_path(), ec);
  if (ec) fail("cannot make the folder of " + full, ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Checked after close, since a failed write of buffered data may show only at the flush.
  if (!out) throw std::runtime_error("cannot write " + full);
  return full;
}

void TempTree::mkdir(std::string_view relative) const {
  std::error_code ec;
  fs::create_directories(path(relative), ec);
  if (ec) fail("cannot make the folder " + path(relative), ec);
}

void TempTree::symlink(std::string_view target, std::string_view relative) const {
  std::error_code ec;
  // The folder that will hold the link must exist already; unlike write, this creates none on the
  // way.
  fs::create_symlink(std::string(target), path(relative), ec);
  if (ec) fail("cannot link " + path(relative), ec);
}

}  // namespace test_support
