// What identifies a file or directory to the system, whatever path names it: the record,
// its construction from a status, and a hash for unordered containers.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace engine {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& f) const {
    return std::hash<uint64_t>()(f.inode * 0x9E3779B97F4A7C15ULL ^ f.device);
  }
};

// The identity of what `status` describes.
inline FileIdentity identity_of(const struct stat& status) {
  return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace engine
