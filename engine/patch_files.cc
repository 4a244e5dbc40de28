#include "patch_files.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "engine/proc_files.h"

namespace engine {

namespace {

// Longest part of a file name copied into a temporary name, so that the temporary name
// stays below the usual 255-byte limit of a directory entry.
constexpr std::size_t MAX_NAME_IN_TEMPORARY = 200;
// Pieces are gathered up to this many bytes, or this many pieces (the system's IOV_MAX),
// before one vectored write.
constexpr std::size_t WRITE_CHUNK = std::size_t{4} << 20;
constexpr std::size_t MAX_WRITE_PIECES = 1024;
// Write-back of what was written is started every time this much more has been written.
constexpr uint64_t WRITE_BACK_STEP = uint64_t{8} << 20;
constexpr int MAX_NAME_ATTEMPTS = 100;

Error errno_error(int error_number) { return Error{system_error_text(error_number)}; }

// The directory part of `path` ("." for a bare name), for syncing it after a rename.
std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name beside `path` for a temporary file: ".{name}.patchlet-" plus `suffix`, in the
// same directory, so the rename that publishes it never crosses a file system.
std::string temporary_name(const std::string& path, std::string_view suffix) {
  std::size_t slash = path.find_last_of('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string name = path.substr(name_start, MAX_NAME_IN_TEMPORARY);
  return path.substr(0, name_start) + "." + name + ".patchlet-" + std::string(suffix);
}

std::string random_suffix() {
  static constexpr char alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string suffix(6, 'x');
  for (char& c : suffix) c = alphabet[pick(generator)];
  return suffix;
}

// Makes a finished rename durable. Best effort: some file systems refuse to sync a
// directory, and by now the rename has happened, so a failure here is not reported.
void sync_directory(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Refuses anything but a regular file: a directory with the text of EISDIR, anything else
// with that of EINVAL.
Result<Done> check_regular(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(status.st_mode)) return errno_error(EINVAL);
  return Done{};
}

// True when a file created by this process may be given the owner and group in `status`:
// a privileged process may give any, another only its own user and one of its groups.
bool may_give_owner(const struct stat& status) {
  uid_t user = ::geteuid();
  if (user == 0) return true;
  if (status.st_uid != user) return false;
  if (status.st_gid == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = ::getgroups(count, groups.data());
  if (count <= 0) return false;
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), status.st_gid) != groups.end();
}

bool has_extended_attributes(int fd) {
  ssize_t size = ::flistxattr(fd, nullptr, 0);
  if (size < 0) return errno != ENOTSUP;  // unknown counts as present
  return size > 0;
}

// The errno value of a failed replacement, 0 on success. See replace_file.
int replace_file_or_errno(const std::string& path, const ContentWriter& write,
                          const struct stat& like, OwnerRule owner) {
  std::string temporary = temporary_name(path, "XXXXXX");
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  FileDescriptor file(fd);
  auto discard = [&temporary, &file](int error_number) {
    file = FileDescriptor();
    ::unlink(temporary.c_str());
    return error_number;
  };
  ChunkWriter writer(fd);
  if (!write(writer) || !writer.finish()) return discard(writer.error());
  // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchown(fd, like.st_uid, like.st_gid) != 0 && owner == OwnerRule::keep) {
    return discard(errno);
  }
  if (::fchmod(fd, like.st_mode & 07777) != 0) return discard(errno);
  if (::fsync(fd) != 0) return discard(errno);
  if (::close(file.release()) != 0) return discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);
  sync_directory(directory_of(path));
  return 0;
}

}  // namespace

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
  if (Result<Done> regular = check_regular(status); !regular) return regular.error();
  int fd = ::open(file.edit_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  file.fd = FileDescriptor(fd);
  // The path may have been replaced since the check; trust only what was opened.
  if (::fstat(fd, &file.status) != 0) return errno_error(errno);
  if (Result<Done> regular = check_regular(file.status); !regular) return regular.error();
  return file;
}

bool still_names_opened_file(const OpenedFile& file) {
  struct stat now {};
  return ::stat(file.edit_path.c_str(), &now) == 0 && identity_of(now) == identity_of(file.status);
}

Result<FileContent> read_whole_file(const OpenedFile& file) {
  FileContent content;
  Result<std::size_t> size = read_open_file(file.fd.get(), file.status, content.buffer);
  if (!size) return size.error();
  content.size = *size;
  return content;
}

bool ChunkWriter::append(std::string_view piece) {
  if (error_ != 0) return false;
  if (piece.empty()) return true;
  pending_.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  pending_bytes_ += piece.size();
  if (pending_.size() < MAX_WRITE_PIECES && pending_bytes_ < WRITE_CHUNK) return true;
  return flush();
}

bool ChunkWriter::finish() { return flush(); }

bool ChunkWriter::flush() {
  if (error_ != 0) return false;
  std::size_t first = 0;
  while (first < pending_.size()) {
    ssize_t n = ::writev(fd_, pending_.data() + first,
                         static_cast<int>(std::min(pending_.size() - first, MAX_WRITE_PIECES)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return false;
    }
    written_ += static_cast<uint64_t>(n);
    // Skip what was written; a short write leaves the rest of one piece for the next call.
    auto left = static_cast<std::size_t>(n);
    while (first < pending_.size() && left >= pending_[first].iov_len) {
      left -= pending_[first].iov_len;
      ++first;
    }
    if (left > 0) {
      pending_[first].iov_base = static_cast<char*>(pending_[first].iov_base) + left;
      pending_[first].iov_len -= left;
    }
  }
  pending_.clear();
  pending_bytes_ = 0;
  if (written_ - flushed_to_disk_ >= WRITE_BACK_STEP) {
    // Only a hint to start writing; the final fsync reports any failure.
    ::sync_file_range(fd_, static_cast<off_t>(flushed_to_disk_),
                      static_cast<off_t>(written_ - flushed_to_disk_), SYNC_FILE_RANGE_WRITE);
    flushed_to_disk_ = written_;
  }
  return true;
}

Result<Done> check_writable(const OpenedFile& file) {
  if (::faccessat(AT_FDCWD, file.edit_path.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno_error(errno);
  }
  return Done{};
}

bool rename_keeps_file(const OpenedFile& file) {
  if (file.status.st_nlink != 1 || has_extended_attributes(file.fd.get()) ||
      !may_give_owner(file.status)) {
    return false;
  }
  std::string directory = directory_of(file.edit_path);
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0 ||
      ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  return (status.st_mode & S_ISVTX) == 0 || status.st_uid == ::geteuid();
}

Result<Done> replace_file(const std::string& path, const ContentWriter& write,
                          const struct stat& like, OwnerRule owner) {
  int failed = replace_file_or_errno(path, write, like, owner);
  if (failed != 0) return errno_error(failed);
  return Done{};
}

Result<bool> link_replacing(const OpenedFile& file, const std::string& path) {
  // The old content has to be on the disk before a name for it is published.
  if (::fsync(file.fd.get()) != 0) return errno_error(errno);
  // Linking through /proc names exactly the inode that was read, whatever the path names
  // by now.
  std::string source = descriptor_path(file.fd.get());
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    std::string temporary = temporary_name(path, random_suffix());
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      int error_number = errno;
      ::unlink(temporary.c_str());
      return errno_error(error_number);
    }
    sync_directory(directory_of(path));
    return true;
  }
  return false;
}

Result<Done> write_backup(const std::string& path, const ContentWriter& write, uint64_t size,
                          const struct stat& like, FileIdentity target) {
  int failed = replace_file_or_errno(path, write, like, OwnerRule::best_effort);
  if (failed == 0) return Done{};
  // A directory this process may not create or rename in can still hold a backup it may
  // write; a name shared with other files (the target above all) is never written through.
  struct stat existing {};
  if ((failed != EACCES && failed != EPERM) || ::lstat(path.c_str(), &existing) != 0 ||
      !S_ISREG(existing.st_mode) || existing.st_nlink != 1 || identity_of(existing) == target) {
    return errno_error(failed);
  }
  return overwrite_file(path, write, size, identity_of(existing));
}

void remove_name_of(const std::string& path, FileIdentity expected) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && identity_of(status) == expected) {
    ::unlink(path.c_str());
  }
}

Result<Done> overwrite_file(const std::string& path, const ContentWriter& write, uint64_t size,
                            FileIdentity expected) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  FileDescriptor file(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return errno_error(errno);
  if (identity_of(status) != expected) return errno_error(EAGAIN);
  auto new_size = static_cast<off_t>(size);
  if (new_size > status.st_size && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) != 0 &&
      errno != EOPNOTSUPP) {
    return errno_error(errno);
  }
  ChunkWriter writer(fd);
  if (!write(writer) || !writer.finish()) return errno_error(writer.error());
  if (::ftruncate(fd, new_size) != 0) return errno_error(errno);
  if (::fsync(fd) != 0) return errno_error(errno);
  if (::close(file.release()) != 0) return errno_error(errno);
  return Done{};
}

}  // namespace engine
