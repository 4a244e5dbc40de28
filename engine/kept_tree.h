// One root's kept index: its directories and source files as a scan of its mode lists them
// (the regex mode: every directory and the *.java files; the syntax mode: the directories
// the syntax map enters and the files of its grammars), each directory with its inotify
// watch, and each file's entries or failure; built from the tree and brought up to date
// from the events queued since.
//
// Every listed directory carries a watch, added before it is listed, so nothing created in
// between goes unseen. A watch that cannot be added to a directory that can be listed, a
// file system not known to report events, or being over the watch budget makes the root
// refused: its lookups scan. Each kept file carries a watch of its own as well, on its
// attributes, while files' watches stay within half the budget: a new hard link to a file,
// made from anywhere, raises an event only there. Links
// to files, and files with several hard links, can change through names no watch sees, so
// they are read again before every answer. Writes through a shared memory map raise no
// events at all.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/file_identity.h"
#include "engine/kept_events.h"
#include "engine/kept_file.h"
#include "engine/kept_names.h"

namespace engine {

struct DirNode;
struct ListedEntry;
struct ScannedFile;

constexpr uint32_t NO_FILE = UINT32_MAX;

// An entry of a directory's listing that the scan keeps: a subdirectory or a source file.
struct Child {
  std::unique_ptr<DirNode> dir;
  uint32_t file = NO_FILE;
};

struct DirNode {
  DirNode* parent = nullptr;
  std::string name;
  std::string path;      // the root joined with the names below it
  std::string relative;  // empty for the root
  int wd = -1;           // its inotify watch
  dev_t dev = 0;
  bool lossy = false;
  std::vector<Child> children;  // listing order
};

// The index of one root. Not thread-safe: the caller serialises collect and apply, and lets
// the const members run at once between them.
class RootTree {
 public:
  RootTree(std::string root, KeptMode mode) : root_(std::move(root)), mode_(mode) {}
  ~RootTree();  // removes every watch
  RootTree(const RootTree&) = delete;
  RootTree& operator=(const RootTree&) = delete;

  // Builds the index from the tree as it is. False when the root cannot be kept.
  bool build();

  // Reads the events queued now into `changes`. False when the index must be built anew
  // (overflow, the root is no longer the directory that was indexed, or a file system was
  // mounted or unmounted at or below the root: mounts raise no events).
  bool collect(Changes& changes);

  // Applies `changes` and reads the files that are read before every answer. False when
  // the index can no longer be trusted.
  bool apply(Changes& changes);

  // Gives up the inotify instance and every watch at once (an evicted root's instance must
  // not wait for the tree to be freed); the tree can then only be dropped.
  void close_events();

  // True when some files are read before every answer, whatever the events.
  bool has_rereads() const { return !rereads_.empty(); }

  // True when collect() would find nothing to do: the root is the same directory, the mount
  // table has not changed, no event is queued and no file is read before every answer.
  // Reads no event.
  bool is_current() const;

  // Which state of the tree this index has seen: unique to this index in the process, and
  // changed by every event read since its build that could change a project file
  // (names_project_file), a directory or a kept file.
  std::pair<uint64_t, uint64_t> generation() const { return {serial_, events_read_}; }

  // The bytes the index takes, and the size of the "repo.map" answer it would give.
  std::size_t bytes() const { return files_bytes_ + names_.slot_bytes() + dirs_bytes_; }
  std::size_t answer_bytes() const { return 40 + root_.size() + answer_bytes_; }

  // What the answers read: the root and its mode, the files by id (null where free), the
  // names they declare, and the failure of the first file in walk order that could not be
  // read (never, in the syntax mode: such a file is only left out).
  const std::string& root() const { return root_; }
  KeptMode mode() const { return mode_; }
  const std::vector<std::unique_ptr<FileNode>>& files() const { return files_; }
  const NameTable& names() const { return names_; }
  bool has_lossy_files() const { return lossy_files_ != 0; }
  std::optional<Error> first_failure() const;

 private:
  // Watches and listings
  void claim_watch(DirNode& dir, int wd);
  void release_watch(DirNode& dir);
  WatchedDir watched_dir(int wd) const;
  void build_subtree(DirNode& top, std::vector<uint32_t>& to_read);
  DirNode* add_child(DirNode& dir, const ListedEntry& e, std::vector<uint32_t>& to_read);
  std::string_view name_of(const Child& c) const;
  void relist(DirNode& dir, const std::unordered_set<std::string>& fresh,
              std::vector<uint32_t>& to_read);
  void take_anew(DirNode& dir, const std::string& name, std::vector<uint32_t>& to_read);
  void drop(Child& c);
  void renumber();

  // Files
  uint32_t add_file(DirNode& dir, std::string_view name, bool is_link);
  void watch_file(uint32_t id, const std::string& path);
  void unwatch_file(uint32_t id);
  void remove_file(uint32_t id);
  void clear_contents(uint32_t id);
  void read_files(std::vector<uint32_t>& ids);
  void scan_batch(const std::vector<uint32_t>& ids, std::vector<std::string>& paths);
  void parse_batch(const std::vector<uint32_t>& ids, std::vector<std::string>& paths);
  template <class Fill>
  void store(uint32_t id, uint64_t link_count, Fill fill);
  void add_names(uint32_t id);
  void remove_names(uint32_t id);

  const std::string root_;
  const KeptMode mode_;
  std::string canonical_root_;       // the root as the mount table spells paths
  uint64_t mount_generation_ = 0;     // of the mount table when mounts_ was read
  std::vector<std::string> mounts_;  // the mount points at or below the root then
  int fd_ = -1;
  FileIdentity root_identity_;
  std::unique_ptr<DirNode> root_node_;
  std::unordered_map<int, DirNode*> by_watch_;
  std::unordered_map<int, std::vector<uint32_t>> file_watches_;  // one per inode: hard links share
  std::unordered_set<DirNode*> unwatched_;        // listed nodes whose watch passed to another
  std::vector<std::unique_ptr<FileNode>> files_;  // by id; null when free
  std::vector<uint32_t> free_files_;
  std::unordered_set<uint32_t> failed_;
  std::unordered_set<uint32_t> rereads_;
  std::size_t lossy_files_ = 0;
  NameTable names_;
  std::size_t files_bytes_ = 0;
  std::size_t dirs_bytes_ = 0;
  std::size_t answer_bytes_ = 0;
  bool structure_changed_ = false;
  bool refused_ = false;  // the root cannot be kept
  const uint64_t serial_ = next_serial();
  uint64_t events_read_ = 0;

  static uint64_t next_serial();
};

}  // namespace engine
