// File access of the patch operation: reads that accept only regular files and never block
// on a FIFO, writes that replace a file without ever leaving it half written, and writes in
// place for files that a replacement would change in more than their content.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/regular_file.h"
#include "patch_lock.h"

namespace engine {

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

// A regular file opened for reading, with its status at the time it was opened, and the
// directory it was found in, held open: every later step names the file, its backup and the
// temporary files relative to that directory, so a directory link switched meanwhile (a
// deploy's "current") cannot send a write anywhere else.
struct OpenedFile {
  FileDescriptor fd;
  struct stat status {};
  FileDescriptor dir;
  std::string name;         // the file's name in `dir`
  bool via_link = false;    // the path given was a symbolic link to the file
  FileDescriptor link_dir;  // then: the directory of that link, where its backup goes
};

// Opens the file at `path` (links followed) for reading. Anything but a regular file is
// refused before it is opened: a directory with the text of EISDIR, a FIFO, socket or
// device with that of EINVAL. Other failures carry the system's text.
Result<OpenedFile> open_regular_file(const std::string& path);

// True while the name of `file` in its directory still names the file `file.fd` holds open.
bool still_names_opened_file(const OpenedFile& file);

// A directory held open and a name in it: where a backup goes.
struct DirectoryEntry {
  int dir = -1;  // not owned
  std::string name;
};

// Opens the directory of the path `path` names an entry of ("." for a bare name) and
// splits off the entry's name. REQUIRES: `path` has a last component.
Result<std::pair<FileDescriptor, std::string>> open_directory_of(const std::string& path);

// The bytes of a whole file, in memory of their own (never a mapping of the file itself,
// which the patch rewrites).
using FileContent = FileBytes;

// The whole content of an opened file, read to its end.
Result<FileContent> read_whole_file(const OpenedFile& file);

// Writes pieces of a file's content to a descriptor, gathered into large vectored writes
// so nothing is copied in memory first, and starts the write-back of what it wrote as it
// goes, so the final sync has less to wait for. The bytes of every piece must stay valid
// until finish() returns.
class ChunkWriter {
 public:
  explicit ChunkWriter(int fd) : fd_(fd) {}
  // False, with the errno value kept in error(), once a write has failed.
  bool append(std::string_view piece);
  bool finish();
  int error() const { return error_; }

 private:
  bool flush();

  int fd_;
  std::vector<iovec> pending_;
  std::size_t pending_bytes_ = 0;
  uint64_t written_ = 0;
  uint64_t flushed_to_disk_ = 0;
  int error_ = 0;
};

// Produces a file's content into the writer; false when the writer failed.
using ContentWriter = std::function<bool(ChunkWriter&)>;

// Refuses, with the system's text, an opened file that the process's effective user may
// not write (permission bits, ACLs, an immutable attribute, a read-only file system). Only
// asks the system; nothing is opened for writing.
Result<Done> check_writable(const OpenedFile& file);

// True when a new file renamed over `file.edit_path` would keep everything the old one
// had: the file has one name and no extended attributes (so no ACLs or capabilities), this
// process may give the new file the old one's owner and group, and its directory is
// writable and not sticky under another owner (where a rename or an unlink may be
// refused). When false, the file has to be rewritten in place.
bool rename_keeps_file(const OpenedFile& file);

// Whether replace_file must give the new file the owner and group of `like`.
enum class OwnerRule {
  keep,         // fail rather than leave a file with another owner
  best_effort,  // where the process may; otherwise the process's own
};

// Replaces the entry `at` with the content `write` produces, through a temporary file in the
// same directory (".{name}.patchlet-new") that is written, synced and renamed over it, so
// the entry holds either its old or its new content at every moment, a crash included.
// With `replacing`, the rename happens only while the entry still names that file (EAGAIN
// otherwise). The new file takes the permission bits of `like` and its owner and group as
// `owner` says. On failure the entry is unchanged and the temporary file is gone. A
// temporary file a patch killed part-way left behind is removed first.
Result<Done> replace_file(const DirectoryEntry& at, const ContentWriter& write,
                          const struct stat& like, OwnerRule owner,
                          std::optional<FileIdentity> replacing = std::nullopt);

// Makes the entry `at` a further name of the opened file, replacing whatever it named,
// through a temporary link (".{name}.patchlet-link") and a rename, with the file and the
// directory synced. Returns false, with nothing changed, when the system refuses the link (a
// file system without hard links, an immutable file, another device); returns the failure
// when the rename failed. REQUIRES: the process owns the file or may unlink any name, so
// that a temporary link it made can always be removed again.
Result<bool> link_replacing(const OpenedFile& file, const DirectoryEntry& at);

// Writes the backup `at` with the content `write` produces: a new file through
// replace_file (owner and mode of `like` where the process may) when the directory lets it,
// else, when the entry is already a regular file of one name that is not `target` itself,
// that file rewritten in place with `size` bytes. A failure leaves nothing behind that was
// not there.
Result<Done> write_backup(const DirectoryEntry& at, const ContentWriter& write, uint64_t size,
                          const struct stat& like, FileIdentity target);

// Removes the entry `at` when it names the file `expected`; anything else stays.
void remove_name_of(const DirectoryEntry& at, FileIdentity expected);

// Rewrites the file of the entry `at` in place with `size` bytes from `write`, keeping its
// inode and so every hard link to it: the content is written from the start, the file is
// cut to its new size and synced. Refuses (with the text of EAGAIN) when the entry no longer
// names `expected`. Space is reserved first where the file system can, so a full disk is
// found before the first byte is overwritten; another failure part-way can leave the file
// torn, so callers keep a copy of the old content first. A symbolic link is not followed
// (the text of ELOOP).
Result<Done> overwrite_file(const DirectoryEntry& at, const ContentWriter& write, uint64_t size,
                            FileIdentity expected);

// Removes what a patch of `file` killed part-way left behind: its temporary files (those no
// one holds locked) and the temporary link of its backup `backup`; then reads the file's
// status again, since a leftover link was one more name of it.
void remove_leftovers(OpenedFile& file, const DirectoryEntry& backup);

// The entry of the opened file itself.
inline DirectoryEntry entry_of(const OpenedFile& file) { return {file.dir.get(), file.name}; }

}  // namespace engine
