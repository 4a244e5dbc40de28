// The process-wide table of files being patched, so two patches of one file never overlap.
#pragma once

#include <cstddef>

#include "engine/file_identity.h"

namespace engine {

// Holds the patch lock of one file from construction to destruction; the constructor
// blocks while another thread of this process holds the lock of the same file. Locks of
// different files never wait for each other. The table keeps only files whose lock is
// held, so it never grows beyond the number of patches running at once.
class FileLock {
 public:
  explicit FileLock(FileIdentity file);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  FileIdentity file_;
};

// The number of files whose lock is held right now.
std::size_t locked_file_count();

}  // namespace engine
