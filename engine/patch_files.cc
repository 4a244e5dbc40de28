#include "patch_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace engine {

namespace {

// Longest part of a file name copied into a temporary name, so that the temporary name
// stays below the usual 255-byte limit of a directory entry.
constexpr std::size_t MAX_NAME_IN_TEMPORARY = 200;
// Largest single read or write; the system caps one call near 2 GiB anyway.
constexpr std::size_t MAX_IO_CHUNK = std::size_t{1} << 30;

Error errno_error(int error_number) { return Error{system_error_text(error_number)}; }

// The directory part of `path` ("." for a bare name), for syncing it after a rename.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A mkstemp template beside `path`: ".{name}.patchlet-XXXXXX" in the same directory, so
// the rename that publishes it never crosses a file system.
std::string temporary_template(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(name_start, MAX_NAME_IN_TEMPORARY);
  return path.substr(0, name_start) + "." + name + ".patchlet-XXXXXX";
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), std::min(content.size(), MAX_IO_CHUNK));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_all_at_start(int fd, std::string_view content) {
  off_t offset = 0;
  while (!content.empty()) {
    ssize_t n = ::pwrite(fd, content.data(), std::min(content.size(), MAX_IO_CHUNK), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    content.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// Makes a finished rename durable. Best effort: some file systems refuse to sync a
// directory, and by now the rename has happened, so a failure here is not reported.
void sync_directory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::optional<Error> type_error(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return errno_error(EINVAL);
  return std::nullopt;
}

}  // namespace

std::string system_error_text(int error_number) {
  char buffer[256];
  return ::strerror_r(error_number, buffer, sizeof buffer);  // the GNU form returns the text
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int FileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

Result<OpenedFile> open_regular_file(const std::string& path) {
  OpenedFile file;
  struct stat link_status {};
  if (::lstat(path.c_str(), &link_status) != 0) return errno_error(errno);
  file.edit_path = path;
  if (S_ISLNK(link_status.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return errno_error(errno);
    file.edit_path = resolved;
    std::free(resolved);
  }
  // Check the type before opening: opening a FIFO or a device can block or act on it.
  struct stat status {};
  if (::stat(file.edit_path.c_str(), &status) != 0) return errno_error(errno);
  if (auto refused = type_error(status)) return *refused;
  int fd = ::open(file.edit_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  file.fd = FileDescriptor(fd);
  // The path may have been replaced since the check; trust only what was opened.
  if (::fstat(fd, &file.status) != 0) return errno_error(errno);
  if (auto refused = type_error(file.status)) return *refused;
  return file;
}

bool still_names_opened_file(const OpenedFile& file) {
  struct stat now {};
  return ::stat(file.edit_path.c_str(), &now) == 0 &&
         identity_of(now) == identity_of(file.status);
}

Result<std::string> read_whole_file(const OpenedFile& file) {
  try {
    std::string content;
    content.resize(static_cast<std::size_t>(file.status.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
      if (filled == content.size()) content.resize(content.size() + 65536);
      ssize_t n = ::read(file.fd.get(), content.data() + filled,
                         std::min(content.size() - filled, MAX_IO_CHUNK));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_error(errno);
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
  } catch (const std::bad_alloc&) {
    return errno_error(ENOMEM);
  } catch (const std::length_error&) {
    return errno_error(EFBIG);
  }
}

std::optional<Error> replace_file(const std::string& path, std::string_view content,
                                  const struct stat& like) {
  std::string temporary = temporary_template(path);
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  FileDescriptor file(fd);
  auto discard = [&temporary, &file](int error_number) {
    file = FileDescriptor();
    ::unlink(temporary.c_str());
    return errno_error(error_number);
  };
  if (!write_all(fd, content)) return discard(errno);
  // Owner first: a change of owner clears the set-user-ID and set-group-ID bits. Only a
  // privileged process may give a file away, so a refusal leaves the caller as owner.
  if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
  }
  if (::fchmod(fd, like.st_mode & 07777) != 0) return discard(errno);
  if (::fsync(fd) != 0) return discard(errno);
  if (::close(file.release()) != 0) return discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);
  sync_directory(directory_of(path));
  return std::nullopt;
}

std::optional<Error> overwrite_file(const std::string& path, std::string_view content,
                                    FileIdentity expected) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  FileDescriptor file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno_error(errno);
  if (identity_of(status) != expected) return errno_error(EAGAIN);
  // Reserve the space first where the file system can, so a full disk is found before
  // the first byte is overwritten.
  auto size = static_cast<off_t>(content.size());
  if (size > status.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP) {
    return errno_error(errno);
  }
  if (!write_all_at_start(fd, content)) return errno_error(errno);
  if (::ftruncate(fd, size) != 0) return errno_error(errno);
  if (::fsync(fd) != 0) return errno_error(errno);
  if (::close(file.release()) != 0) return errno_error(errno);
  return std::nullopt;
}

}  // namespace engine
