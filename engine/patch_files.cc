#include "patch_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <utility>

#include "engine/proc_files.h"
#include "patch.h"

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

// The name of a temporary file beside the entry `name`: ".{name}.patchlet-{kind}". One
// name per entry and kind: patches of one file take turns, so a file of that name that no
// one holds locked was left by a patch that was killed part-way. A name too long for that
// is cut and followed by a hash of all of it, so that two entries never share one.
std::string temporary_name(std::string_view name, std::string_view kind) {
  std::string temporary(1, '.');
  if (name.size() <= MAX_NAME_IN_TEMPORARY) {
    temporary.append(name);
  } else {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    temporary.append(name.substr(0, MAX_NAME_IN_TEMPORARY)).append("-").append(digits);
  }
  temporary.append(".patchlet-").append(kind);
  return temporary;
}

// Makes a finished rename durable. Best effort: some file systems refuse to sync a
// directory (and a directory opened only as a path cannot be), and by now the rename has
// happened, so a failure here is not reported.
void sync_directory(int dir) { ::fsync(dir); }

// Removes the temporary file `name` in `dir` unless someone holds it locked (it is being
// written). The errno value when it stays, 0 when it is gone or was never there.
int remove_unlocked_temporary(int dir, const std::string& name) {
  int old = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (old < 0) {
    if (errno == ENOENT) return 0;
    // Not to be opened (a link, no permission): a name of ours all the same.
    return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  }
  FileDescriptor leftover(old);
  if (::flock(old, LOCK_EX | LOCK_NB) != 0) return EAGAIN;  // being written right now
  return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Creates the temporary file `name` in `dir` for writing and locks it for as long as it is
// open. One that is there already and no one holds locked is a leftover: it is removed and
// the name taken. The descriptor, or the errno value of the failure.
std::variant<FileDescriptor, int> create_temporary(int dir, const std::string& name) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      FileDescriptor file(fd);
      ::flock(fd, LOCK_EX | LOCK_NB);
      return file;
    }
    if (errno != EEXIST) return errno;
    if (int failed = remove_unlocked_temporary(dir, name); failed != 0) return failed;
  }
  return EEXIST;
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

// True while the entry `at` names the file `identity` (a link is not followed).
bool names_file(const DirectoryEntry& at, FileIdentity identity) {
  struct stat now {};
  return ::fstatat(at.dir, at.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         identity_of(now) == identity;
}

// The errno value of a failed replacement, 0 on success. See replace_file.
int replace_file_or_errno(const DirectoryEntry& at, const ContentWriter& write,
                          const struct stat& like, OwnerRule owner,
                          std::optional<FileIdentity> replacing) {
  std::string temporary = temporary_name(at.name, "new");
  std::variant<FileDescriptor, int> created = create_temporary(at.dir, temporary);
  if (int* failed = std::get_if<int>(&created)) return *failed;
  FileDescriptor file = std::move(std::get<FileDescriptor>(created));
  int fd = file.get();
  auto discard = [&](int error_number) {
    ::unlinkat(at.dir, temporary.c_str(), 0);
    file = FileDescriptor();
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
  pause_at(PatchStep::before_rename);
  if (replacing && !names_file(at, *replacing)) return discard(EAGAIN);
  if (::renameat(at.dir, temporary.c_str(), at.dir, at.name.c_str()) != 0) return discard(errno);
  if (::close(file.release()) != 0) return errno;  // renamed already: the content is synced
  sync_directory(at.dir);
  return 0;
}

// Opens `path` as a directory: for reading where the process may (so it can be synced),
// else only as a path.
Result<FileDescriptor> open_directory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return FileDescriptor(fd);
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

Result<std::pair<FileDescriptor, std::string>> open_directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  Result<FileDescriptor> dir = open_directory(directory_of(path));
  if (!dir) return dir.error();
  return std::make_pair(std::move(*dir), std::move(name));
}

Result<OpenedFile> open_regular_file(const std::string& path) {
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    struct stat link_status {};
    if (::lstat(path.c_str(), &link_status) != 0) return errno_error(errno);
    std::string edit_path = path;
    FileDescriptor link_dir;
    if (S_ISLNK(link_status.st_mode)) {
      // Held from now on, like the file's own directory: its backup goes beside the link.
      Result<std::pair<FileDescriptor, std::string>> beside = open_directory_of(path);
      if (!beside) return beside.error();
      link_dir = std::move(beside->first);
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (resolved == nullptr) return errno_error(errno);
      edit_path = resolved;
      std::free(resolved);
    }
    // Check the type before opening: opening a FIFO or a device can block or act on it.
    struct stat status {};
    if (::stat(edit_path.c_str(), &status) != 0) return errno_error(errno);
    if (Result<Done> regular = check_regular(status); !regular) return regular.error();
    Result<std::pair<FileDescriptor, std::string>> place = open_directory_of(edit_path);
    if (!place) return place.error();
    OpenedFile file;
    file.dir = std::move(place->first);
    file.name = std::move(place->second);
    file.via_link = S_ISLNK(link_status.st_mode);
    file.link_dir = std::move(link_dir);
    int fd = ::openat(file.dir.get(), file.name.c_str(),
                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    // The name became a link since it was resolved: resolve it again.
    if (fd < 0 && errno == ELOOP) continue;
    if (fd < 0) return errno_error(errno);
    file.fd = FileDescriptor(fd);
    // The name may have been replaced since the check; trust only what was opened.
    if (::fstat(fd, &file.status) != 0) return errno_error(errno);
    if (Result<Done> regular = check_regular(file.status); !regular) return regular.error();
    return file;
  }
  return errno_error(ELOOP);
}

bool still_names_opened_file(const OpenedFile& file) {
  return names_file(entry_of(file), identity_of(file.status));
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

void remove_leftovers(OpenedFile& file, const DirectoryEntry& backup) {
  (void)remove_unlocked_temporary(file.dir.get(), temporary_name(file.name, "new"));
  (void)remove_unlocked_temporary(backup.dir, temporary_name(backup.name, "new"));
  std::string link = temporary_name(backup.name, "link");
  if (::unlinkat(backup.dir, link.c_str(), 0) == 0) (void)::fstat(file.fd.get(), &file.status);
}

Result<Done> check_writable(const OpenedFile& file) {
  if (::faccessat(file.dir.get(), file.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno_error(errno);
  }
  return Done{};
}

bool rename_keeps_file(const OpenedFile& file) {
  if (file.status.st_nlink != 1 || has_extended_attributes(file.fd.get()) ||
      !may_give_owner(file.status)) {
    return false;
  }
  struct stat status {};
  if (::fstat(file.dir.get(), &status) != 0 ||
      ::faccessat(file.dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return false;
  }
  return (status.st_mode & S_ISVTX) == 0 || status.st_uid == ::geteuid();
}

Result<Done> replace_file(const DirectoryEntry& at, const ContentWriter& write,
                          const struct stat& like, OwnerRule owner,
                          std::optional<FileIdentity> replacing) {
  int failed = replace_file_or_errno(at, write, like, owner, replacing);
  if (failed != 0) return errno_error(failed);
  return Done{};
}

Result<bool> link_replacing(const OpenedFile& file, const DirectoryEntry& at) {
  // The old content has to be on the disk before a name for it is published.
  if (::fsync(file.fd.get()) != 0) return errno_error(errno);
  // Linking through /proc names exactly the inode that was read, whatever its names are by
  // now.
  std::string source = descriptor_path(file.fd.get());
  std::string temporary = temporary_name(at.name, "link");
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    if (::linkat(AT_FDCWD, source.c_str(), at.dir, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      // A leftover of a patch killed between its link and its rename: a spare name.
      if (errno == EEXIST && (::unlinkat(at.dir, temporary.c_str(), 0) == 0 || errno == ENOENT)) {
        continue;
      }
      return false;
    }
    if (::renameat(at.dir, temporary.c_str(), at.dir, at.name.c_str()) != 0) {
      int error_number = errno;
      ::unlinkat(at.dir, temporary.c_str(), 0);
      return errno_error(error_number);
    }
    sync_directory(at.dir);
    return true;
  }
  return false;
}

Result<Done> write_backup(const DirectoryEntry& at, const ContentWriter& write, uint64_t size,
                          const struct stat& like, FileIdentity target) {
  int failed = replace_file_or_errno(at, write, like, OwnerRule::best_effort, std::nullopt);
  if (failed == 0) return Done{};
  // A directory this process may not create or rename in can still hold a backup it may
  // write; a name shared with other files (the target above all) is never written through.
  struct stat existing {};
  if ((failed != EACCES && failed != EPERM) ||
      ::fstatat(at.dir, at.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(existing.st_mode) || existing.st_nlink != 1 || identity_of(existing) == target) {
    return errno_error(failed);
  }
  return overwrite_file(at, write, size, identity_of(existing));
}

void remove_name_of(const DirectoryEntry& at, FileIdentity expected) {
  if (names_file(at, expected)) ::unlinkat(at.dir, at.name.c_str(), 0);
}

Result<Done> overwrite_file(const DirectoryEntry& at, const ContentWriter& write, uint64_t size,
                            FileIdentity expected) {
  int fd = ::openat(at.dir, at.name.c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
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
