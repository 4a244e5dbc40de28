// The identity of a file or directory (engine.h's FileIdentity): its construction from a
// status, and a hash for unordered containers.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/engine.h"

namespace engine {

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
