// The search/replace patch. The target is opened (links followed, nothing but a regular
// file accepted), locked against other patches of the same file in this process, read
// whole and checked to be UTF-8. When the search text occurs and the process may write the
// target, the old content goes to the backup beside the target and then the new content
// replaces the target's. A target whose replacement by a new file would keep everything it
// was (one name, the same owner, no extended attributes, a directory that allows it) is
// replaced through a temporary file and a rename, so it is never left half written; any
// other is rewritten in place, after its backup is complete.
#include "patch.h"

#include <string.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>

#include "engine/engine.h"
#include "patch_files.h"
#include "patch_lock.h"
#include "tree_walk.h"

namespace engine {

namespace {

constexpr std::string_view BACKUP_SUFFIX = ".patchlet.bak";
constexpr std::string_view UNKNOWN_FILE_NAME = "unknown_file";
// Each retry means another patch of the same file finished in between, so this bound is
// reached only when the file is replaced over and over from outside.
constexpr int MAX_LOCK_ATTEMPTS = 1000;

// The next occurrence of `search` in `content`, or nullptr.
const char* find_next(std::string_view content, std::string_view search) {
  return static_cast<const char*>(
      ::memmem(content.data(), content.size(), search.data(), search.size()));
}

std::mutex pause_mutex;
std::function<void(PatchStep)> pause;
std::atomic<bool> pausing{false};

// The patch once the file's lock is held: read and check the content, stop early when the
// search text is not in it, then write the backup and the new content. Where a new file
// renamed over the target keeps everything the old one had, the old inode becomes the
// backup (a new name for it, no copy) and the new content a new inode, so the target is old
// or new at every moment. Otherwise the target keeps its inode and is rewritten in place
// once a copy of its old content is complete and synced as the backup; a write that fails
// part-way puts the old bytes back. A new file counts the occurrences while it is written
// (all that has to be known first is that there is one); a rewrite in place counts them
// first, since it needs the new size before it writes.
Result<PatchResult> patch_locked(const std::string& target, OpenedFile& file,
                                 const std::string& search, const std::string& replace) {
  Result<FileContent> read = read_whole_file(file);
  if (!read) return read.error();
  std::string_view old_content = read->view();
  if (!is_valid_utf8(old_content)) return Error{std::string(INVALID_UTF8_TEXT)};
  PatchResult result;
  result.target_file = lossy_utf8(target);
  if (find_next(old_content, search) == nullptr) return result;
  if (Result<Done> writable = check_writable(file); !writable) return writable.error();

  ContentWriter write_old = [old_content](ChunkWriter& out) { return out.append(old_content); };
  ContentWriter write_new = [&](ChunkWriter& out) {
    std::optional<uint64_t> replaced = emit_replaced(
        old_content, search, replace, [&out](std::string_view piece) { return out.append(piece); });
    result.replacements = replaced.value_or(0);
    return replaced.has_value();
  };
  std::string backup = backup_path_for(target);
  // The backup goes beside the target as given: in the directory the file was opened in,
  // or, for a link to a file elsewhere, in the link's own (both held since the open).
  DirectoryEntry backup_entry{file.via_link ? file.link_dir.get() : file.dir.get(),
                              backup.substr(backup.find_last_of('/') + 1)};
  remove_leftovers(file, backup_entry);
  pause_at(PatchStep::read);
  const DirectoryEntry target_entry = entry_of(file);
  FileIdentity identity = identity_of(file.status);
  Result<Done> written = Done{};
  if (rename_keeps_file(file)) {
    Result<bool> linked = link_replacing(file, backup_entry);
    if (!linked) {
      written = linked.error();
    } else if (!*linked) {
      written = write_backup(backup_entry, write_old, old_content.size(), file.status, identity);
    }
    if (written) {
      written = replace_file(target_entry, write_new, file.status, OwnerRule::keep, identity);
    }
    // The target is unchanged, but a linked backup is a second name of it: make the backup a
    // copy of its own, or, when even that cannot be written, take the extra name away.
    if (!written && linked && *linked &&
        !write_backup(backup_entry, write_old, old_content.size(), file.status, identity)) {
      remove_name_of(backup_entry, identity);
    }
  } else {
    std::optional<uint64_t> new_size = replaced_size(
        old_content.size(), search.size(), replace.size(), count_occurrences(old_content, search));
    if (!new_size) return Error{system_error_text(EFBIG)};
    written = write_backup(backup_entry, write_old, old_content.size(), file.status, identity);
    if (written) {
      written = overwrite_file(target_entry, write_new, *new_size, identity);
      // The old bytes fit where they were a moment ago. Nothing may have been written (the
      // file could not be opened): then this fails the same way and changes nothing.
      if (!written) (void)overwrite_file(target_entry, write_old, old_content.size(), identity);
    }
  }
  if (!written) return written.error();
  result.backup_file = lossy_utf8(backup);
  return result;
}

}  // namespace

uint64_t count_occurrences(std::string_view content, std::string_view search) {
  uint64_t count = 0;
  while (const char* hit = find_next(content, search)) {
    ++count;
    content.remove_prefix(static_cast<std::size_t>(hit - content.data()) + search.size());
  }
  return count;
}

std::optional<uint64_t> replaced_size(uint64_t content_size, uint64_t search_size,
                                      uint64_t replace_size, uint64_t count) {
  uint64_t inserted = 0;
  uint64_t size = 0;
  if (__builtin_mul_overflow(count, replace_size, &inserted) ||
      __builtin_add_overflow(content_size - count * search_size, inserted, &size)) {
    return std::nullopt;
  }
  return size;
}

std::optional<uint64_t> emit_replaced(std::string_view content, std::string_view search,
                                      std::string_view replace,
                                      const std::function<bool(std::string_view)>& emit) {
  uint64_t count = 0;
  while (const char* hit = find_next(content, search)) {
    auto before = static_cast<std::size_t>(hit - content.data());
    if (!emit(content.substr(0, before)) || !emit(replace)) return std::nullopt;
    content.remove_prefix(before + search.size());
    ++count;
  }
  if (!emit(content)) return std::nullopt;
  return count;
}

std::string backup_path_for(const std::string& target) {
  std::string backup_name = std::string(UNKNOWN_FILE_NAME) + std::string(BACKUP_SUFFIX);
  std::size_t end = target.size();
  while (end > 0 && target[end - 1] == '/') --end;
  if (end == 0) return join_path(target, backup_name);
  std::size_t slash = target.rfind('/', end - 1);
  std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name(target.data() + start, end - start);
  if (name == "." || name == "..") return join_path(target, backup_name);
  if (is_valid_utf8(name)) backup_name = std::string(name) + std::string(BACKUP_SUFFIX);
  return target.substr(0, start) + backup_name;
}

void set_patch_pause(std::function<void(PatchStep)> next) {
  std::lock_guard lock(pause_mutex);
  pause = std::move(next);
  pausing = bool(pause);
}

void pause_at(PatchStep step) {
  if (!pausing) return;
  std::function<void(PatchStep)> call;
  {
    std::lock_guard lock(pause_mutex);
    call = pause;
  }
  if (call) call(step);
}

Result<PatchResult> apply_search_replace(const std::string& target, const std::string& search,
                                         const std::string& replace) {
  // The system's calls end a path at its first NUL, so such a target would name another
  // file than the one asked for.
  if (search.empty() || target.find('\0') != std::string::npos) {
    return Error{system_error_text(EINVAL)};
  }
  try {
    for (int attempt = 0; attempt < MAX_LOCK_ATTEMPTS; ++attempt) {
      Result<OpenedFile> opened = open_regular_file(target);
      if (!opened) return opened.error();
      FileLock lock(identity_of(opened->status));
      // While this patch waited, the holder may have renamed a new file over the path;
      // reading the old one now would lose that holder's edit, so start again.
      if (!still_names_opened_file(*opened)) continue;
      return patch_locked(target, *opened, search, replace);
    }
  } catch (const std::bad_alloc&) {
    return Error{system_error_text(ENOMEM)};
  }
  return Error{system_error_text(EAGAIN)};
}

Result<FileIdentity> identity_of_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error{system_error_text(EINVAL)};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Error{system_error_text(errno)};
  return identity_of(status);
}

}  // namespace engine
