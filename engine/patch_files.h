// File access of the patch operation: reads that accept only regular files and never block
// on a FIFO, and writes that replace a file without ever leaving it half written.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "patch_lock.h"

namespace engine {

// The system's description of an errno value ("No such file or directory").
std::string system_error_text(int error_number);

// Owns one open file descriptor and closes it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// A regular file opened for reading, with its status at the time it was opened.
struct OpenedFile {
  FileDescriptor fd;
  struct stat status {};
  // The path that names the file itself: the path as given, or the file a symbolic link
  // at that path resolves to.
  std::string edit_path;
};

FileIdentity identity_of(const struct stat& status);

// Opens the file at `path` (links followed) for reading. Anything but a regular file is
// refused before it is opened: a directory with the text of EISDIR, a FIFO, socket or
// device with that of EINVAL. Other failures carry the system's text.
Result<OpenedFile> open_regular_file(const std::string& path);

// True while `file.edit_path` still names the file that `file.fd` holds open.
bool still_names_opened_file(const OpenedFile& file);

// The whole content of an opened file.
Result<std::string> read_whole_file(const OpenedFile& file);

// Replaces the file at `path` with `content` through a temporary file in the same
// directory that is written, synced and renamed over `path`, so `path` holds either its
// old or its new content at every moment, a crash included. The new file takes the
// permission bits of `like` and, where the process may, its owner and group. On failure
// `path` is unchanged and the temporary file is gone. Returns the failure, if any.
std::optional<Error> replace_file(const std::string& path, std::string_view content,
                                  const struct stat& like);

// Rewrites the file at `path` in place, keeping its inode and so every hard link to it:
// the content is written from the start, the file is cut to its new size and synced.
// Refuses (with the text of EAGAIN) when `path` no longer names `expected`. A failure
// part-way can leave the file torn; callers keep a copy of the old content first.
std::optional<Error> overwrite_file(const std::string& path, std::string_view content,
                                    FileIdentity expected);

}  // namespace engine
