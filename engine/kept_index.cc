// The kept index: per project root, what a scan of the tree finds, kept in memory and kept
// exact by inotify, so that a lookup on an unchanged tree neither walks nor reads it.
//
// A root's index holds the tree as the scan lists it (each directory's subdirectories and
// *.java entries in listing order), each file's entries or its failure, and a table of the
// declared names. Every listed directory carries an inotify watch, added before it is listed,
// so nothing created in between goes unseen. Before a request is answered the events already
// queued are read and applied:
//   - an entry created, deleted or moved in a directory: the directory is listed again (the
//     order of a listing may change with any insertion), and the named entry is taken anew;
//   - a file written or its attributes changed: the file is read again;
//   - a directory's attributes changed (permissions decide what lies below): the directory
//     is built again with everything below it.
// Queue overflow, a root that no longer is the directory it was, a watch that cannot be
// added to a directory that can be listed, or a file system not known to report events make
// the index rebuild, or step aside so that the lookups scan. Links to files, and files with
// several hard links, can change through names no watch sees, so they are read again before
// every answer. Writes through a shared memory map raise no events at all.
#include "engine/kept_index.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/file_identity.h"
#include "engine/map_search.h"
#include "engine/proc_files.h"
#include "engine/regular_file.h"
#include "engine/source_scanner.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

constexpr uint32_t NO_FILE = UINT32_MAX;

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;

// Files read per call of scan_files while building, so that the scanned skeletons waiting to
// be packed stay few.
constexpr std::size_t READ_CHUNK = 4096;

// Kept roots at most (each holds an inotify instance; the default limit is 128 per user).
constexpr std::size_t MAX_ROOTS = 32;

// Watches all kept roots may hold together: half the per-user limit, so that other programs
// of the same user (editors, build tools) keep theirs.
std::atomic<std::size_t> watches_in_use{0};
std::atomic<std::size_t> watch_budget{0};  // 0 until read

std::size_t watch_limit() {
  std::size_t budget = watch_budget.load();
  if (budget != 0) return budget;
  long limit = inotify_watch_limit().value_or(0);
  budget = limit > 0 ? static_cast<std::size_t>(limit) / 2 : 4096;
  watch_budget.store(budget);
  return budget;
}

// Requests scanned in full after a root could not be kept, before it is tried again.
constexpr unsigned RETRY_AFTER_SCANS = 64;

// A root is kept while its index takes at most 1.5 times its "repo.map" data and this much.
constexpr std::size_t ROOT_ALLOWANCE = 1 << 20;

// File systems whose changes all raise inotify events (local ones; a network or FUSE file
// system may change without any).
bool reports_events(const std::string& path) {
  static constexpr unsigned long LOCAL_TYPES[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0x794C7630,  // overlayfs
      0xF2F52010,  // f2fs
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x52654973,  // reiserfs
      0x3153464A,  // jfs
  };
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return false;
  auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return std::find(std::begin(LOCAL_TYPES), std::end(LOCAL_TYPES), type) != std::end(LOCAL_TYPES);
}

// Heap bytes of a text beyond its record (none while it fits the short-string buffer).
std::size_t heap_bytes(const std::string& text) {
  return text.capacity() > 15 ? text.capacity() + 1 + 16 : 0;
}

std::size_t decimal_digits(uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

// One class or method of a file; its texts lie in the file's `text`.
struct Entry {
  uint32_t signature_offset;
  uint32_t signature_size;
  uint32_t name_offset;  // from the start of the signature
  uint32_t name_size;
  uint64_t line;
};

struct DirNode;

struct FileNode {
  DirNode* parent = nullptr;
  std::string name;            // as listed
  std::string relative;        // the path a scan reports
  std::string text;            // the signatures, one after another
  std::vector<Entry> entries;  // the classes, then the methods; line order within each
  uint32_t class_count = 0;
  uint32_t order = 0;  // rank in walk order among the files
  std::string error;   // the read's failure when `failed`
  bool failed = false;
  bool is_link = false;  // listed as a symbolic link
  bool rereads = false;  // read again before every answer (a link, or several hard links)
  bool lossy = false;    // the path holds names that are not UTF-8

  std::string_view signature(const Entry& e) const {
    return std::string_view(text).substr(e.signature_offset, e.signature_size);
  }
  std::string_view name_of(const Entry& e) const {
    return signature(e).substr(e.name_offset, e.name_size);
  }
  const char* kind(uint32_t entry) const { return entry < class_count ? "class" : "method"; }
};

// An entry of a directory's listing that the scan keeps: a subdirectory or a *.java entry.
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

// Where a declared name occurs: a file and the index of the entry in it.
struct Occurrence {
  uint32_t file;
  uint32_t entry;
};

// One declared name. A file's occurrences are adjacent and in entry order. Names are ASCII
// (both patterns capture [A-Za-z_][A-Za-z0-9_]*), so their full lower-case mapping is the
// ASCII one and is made when a fuzzy lookup needs it instead of being kept.
struct NameSlot {
  std::string name;
  std::vector<Occurrence> occurrences;
};

constexpr uint32_t NO_SLOT = UINT32_MAX;

void ascii_lower_into(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) c = ascii_lower(c);
}

// What the queued events ask for in one watched directory.
struct DirChange {
  bool relist = false;
  std::unordered_set<std::string> names;  // entries to take anew
};

struct Changes {
  std::unordered_map<int, DirChange> dirs;  // by watch
  std::vector<int> ignored;                 // watches the kernel dropped
  bool empty() const { return dirs.empty() && ignored.empty(); }
};

// The index of one root. Not thread-safe: RootIndex below serialises the changes and lets
// the const queries run at once.
class RootTree {
 public:
  explicit RootTree(std::string root) : root_(std::move(root)) {}
  ~RootTree() {
    if (fd_ >= 0) ::close(fd_);  // removes every watch
    watches_in_use -= by_watch_.size();
  }
  RootTree(const RootTree&) = delete;
  RootTree& operator=(const RootTree&) = delete;

  // Builds the index from the tree as it is. False when the root cannot be kept.
  bool build() {
    struct stat st;
    if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (!reports_events(root_)) return false;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    root_identity_ = identity_of(st);
    root_node_ = std::make_unique<DirNode>();
    root_node_->path = root_;
    root_node_->dev = st.st_dev;
    std::vector<uint32_t> to_read;
    build_subtree(*root_node_, to_read);
    if (root_node_->wd < 0) refused_ = true;
    if (!refused_) read_files(to_read);
    renumber();
    return !refused_;
  }

  // Reads the events queued now into `changes`. False when the index must be built anew
  // (overflow, or the root is no longer the directory that was indexed).
  bool collect(Changes& changes) {
    struct stat st;
    if (::stat(root_.c_str(), &st) != 0 || identity_of(st) != root_identity_) return false;
    int queued = 0;
    if (::ioctl(fd_, FIONREAD, &queued) != 0) return false;
    alignas(inotify_event) char buffer[64 * 1024];
    std::size_t left = static_cast<std::size_t>(queued);
    while (left > 0) {
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return false;
      left -= std::min(left, static_cast<std::size_t>(n));
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if (!note(*event, changes)) return false;
      }
    }
    return true;
  }

  bool has_rereads() const { return !rereads_.empty(); }

  // Applies `changes` and reads the files that are read before every answer. False when
  // the index can no longer be trusted.
  bool apply(Changes& changes) {
    std::vector<uint32_t> to_read;
    for (int wd : changes.ignored) {
      auto it = by_watch_.find(wd);
      if (it == by_watch_.end()) continue;
      DirNode* dir = it->second;
      by_watch_.erase(it);
      --watches_in_use;
      dir->wd = -1;
      if (!dir->parent || dir->parent->wd < 0) return false;
      DirChange& change = changes.dirs[dir->parent->wd];
      change.names.insert(dir->name);
    }
    for (auto& [wd, change] : changes.dirs) {
      auto it = by_watch_.find(wd);
      if (it == by_watch_.end()) continue;  // dropped on the way
      DirNode& dir = *it->second;
      if (change.relist) {
        relist(dir, change.names, to_read);
        continue;
      }
      for (const std::string& name : change.names) take_anew(dir, name, to_read);
    }
    to_read.insert(to_read.end(), rereads_.begin(), rereads_.end());
    read_files(to_read);
    if (structure_changed_) renumber();
    return !refused_ && unwatched_.empty();
  }

  std::size_t bytes() const { return files_bytes_ + names_bytes_ + dirs_bytes_; }
  std::size_t answer_bytes() const { return 40 + root_.size() + answer_bytes_; }

  std::optional<Error> first_failure() const {
    const FileNode* first = nullptr;
    for (uint32_t id : failed_) {
      const FileNode* f = files_[id].get();
      if (!first || f->order < first->order) first = f;
    }
    if (!first) return std::nullopt;
    return Error{first->error};
  }

  Result<std::optional<SymbolHit>> find_symbol(const std::string& symbol) const {
    if (auto failure = first_failure()) return *failure;
    uint32_t slot = find_slot(symbol);
    if (slot == NO_SLOT) return std::optional<SymbolHit>();
    const FileNode* best = nullptr;
    uint32_t best_entry = 0;
    for (const Occurrence& o : slots_[slot].occurrences) {
      const FileNode* f = files_[o.file].get();
      if (!best || f->order < best->order || (f == best && o.entry < best_entry)) {
        best = f;
        best_entry = o.entry;
      }
    }
    if (!best) return std::optional<SymbolHit>();
    const Entry& e = best->entries[best_entry];
    return std::optional<SymbolHit>(SymbolHit{
        symbol, best->relative, e.line, std::string(best->signature(e)), best->kind(best_entry)});
  }

  Result<std::vector<FuzzyHit>> rank_fuzzy(const std::string& needle, std::size_t limit) const {
    if (auto failure = first_failure()) return *failure;
    struct Candidate {
      int32_t score;
      const char* match_type;
      const NameSlot* slot;
      const FileNode* file;
      uint32_t entry;
    };
    std::vector<Candidate> candidates;
    std::string lowered;
    for (const NameSlot& slot : slots_) {
      if (slot.occurrences.empty()) continue;
      ascii_lower_into(slot.name, lowered);
      FuzzyScore scored = fuzzy_score(lowered, needle);
      if (!scored.match_type) continue;
      const Occurrence* previous = nullptr;
      for (const Occurrence& o : slot.occurrences) {
        const FileNode* f = files_[o.file].get();
        // One hit per file and kind: the first, as occurrences are in entry order.
        bool repeat = previous && previous->file == o.file &&
                      (previous->entry < f->class_count) == (o.entry < f->class_count);
        previous = &o;
        if (!repeat)
          candidates.push_back(Candidate{scored.score, scored.match_type, &slot, f, o.entry});
      }
    }
    auto walk_order = [](const Candidate& a, const Candidate& b) {
      return std::tie(a.file->order, a.entry) < std::tie(b.file->order, b.entry);
    };
    if (lossy_files_ != 0) {
      // Two names that are not UTF-8 may read as one path: the first in walk order stays.
      std::sort(candidates.begin(), candidates.end(), walk_order);
      std::unordered_set<std::string> seen;
      std::erase_if(candidates, [&](const Candidate& c) {
        std::string key = c.file->relative + '\0' + c.slot->name + '\0' + c.file->kind(c.entry);
        return !seen.insert(std::move(key)).second;
      });
    }
    auto ranks_before = [&](const Candidate& a, const Candidate& b) {
      if (a.score != b.score) return a.score > b.score;
      if (int c = a.slot->name.compare(b.slot->name)) return c < 0;
      if (int c = a.file->relative.compare(b.file->relative)) return c < 0;
      uint64_t line_a = a.file->entries[a.entry].line, line_b = b.file->entries[b.entry].line;
      if (line_a != line_b) return line_a < line_b;
      return walk_order(a, b);  // the order in which a scan finds them
    };
    if (candidates.size() > limit) {
      std::partial_sort(candidates.begin(), candidates.begin() + limit, candidates.end(),
                        ranks_before);
      candidates.resize(limit);
    } else {
      std::sort(candidates.begin(), candidates.end(), ranks_before);
    }
    std::vector<FuzzyHit> hits;
    hits.reserve(candidates.size());
    for (const Candidate& c : candidates) {
      const Entry& e = c.file->entries[c.entry];
      hits.push_back(FuzzyHit{c.slot->name, c.file->relative, e.line,
                              std::string(c.file->signature(e)), c.file->kind(c.entry),
                              c.match_type, c.score});
    }
    return hits;
  }

  Result<RepoMap> repo_map() const {
    if (auto failure = first_failure()) return *failure;
    RepoMap map{root_, "java", {}};
    std::vector<const FileNode*> in_order(files_.size(), nullptr);
    for (const auto& f : files_) {
      if (f && !f->entries.empty()) in_order[f->order] = f.get();
    }
    for (const FileNode* f : in_order) {
      if (!f) continue;
      FileSkeleton skeleton{f->relative, {}, {}};
      for (uint32_t i = 0; i < f->entries.size(); ++i) {
        const Entry& e = f->entries[i];
        auto& list = i < f->class_count ? skeleton.classes : skeleton.methods;
        list.push_back(
            SkeletonEntry{std::string(f->name_of(e)), std::string(f->signature(e)), e.line});
      }
      map.files.push_back(std::move(skeleton));
    }
    return map;
  }

 private:
  // ---- Watches and listings

  // Records `wd` as the watch of `dir`. inotify gives one watch per directory inode: a wd
  // still held by another node (a directory moved in this batch, or seen twice through a
  // bind mount) passes to `dir`, and the other node is unwatched until it is dropped.
  void claim_watch(DirNode& dir, int wd) {
    auto [it, added] = by_watch_.emplace(wd, &dir);
    if (added) ++watches_in_use;
    if (!added && it->second != &dir) {
      it->second->wd = -1;
      unwatched_.insert(it->second);
      it->second = &dir;
    }
    dir.wd = wd;
  }

  void release_watch(DirNode& dir) {
    unwatched_.erase(&dir);
    if (dir.wd < 0) return;
    auto it = by_watch_.find(dir.wd);
    if (it != by_watch_.end() && it->second == &dir) {
      ::inotify_rm_watch(fd_, dir.wd);
      by_watch_.erase(it);
      --watches_in_use;
    }
    dir.wd = -1;
  }

  // Watches, then lists `top` and every directory below it, queueing their files to read.
  void build_subtree(DirNode& top, std::vector<uint32_t>& to_read) {
    std::vector<DirNode*> pending{&top};
    while (!pending.empty() && !refused_) {
      DirNode& dir = *pending.back();
      pending.pop_back();
      if (watches_in_use >= watch_limit()) {
        refused_ = true;  // over the watch budget: the lookups scan
        break;
      }
      int wd = ::inotify_add_watch(fd_, dir.path.c_str(), WATCH_MASK);
      if (wd < 0 && (errno == ENOSPC || errno == ENOMEM)) {
        refused_ = true;  // no watch to be had: the lookups scan
        break;
      }
      if (wd >= 0) claim_watch(dir, wd);
      if (dir.parent) {
        struct stat st;
        dir.dev = ::stat(dir.path.c_str(), &st) == 0 ? st.st_dev : dir.parent->dev;
        if (dir.dev != dir.parent->dev && !reports_events(dir.path)) refused_ = true;
      }
      bool listed = bool(list_directory(dir.path, [&](const ListedEntry& e) {
        if (DirNode* sub = add_child(dir, e, to_read)) pending.push_back(sub);
      }));
      // A directory that can be listed but not watched could change unseen.
      if (listed && wd < 0) refused_ = true;
    }
    structure_changed_ = true;
  }

  // Appends the listed entry `e` to `dir` when the scan keeps it; returns a new subdirectory.
  DirNode* add_child(DirNode& dir, const ListedEntry& e, std::vector<uint32_t>& to_read) {
    if (e.is_directory) {
      auto sub = std::make_unique<DirNode>();
      sub->parent = &dir;
      sub->name = std::string(e.name);
      sub->path = join_path(dir.path, e.name);
      sub->relative = child_relative(dir.relative, e.name);
      sub->lossy = dir.lossy || !is_valid_utf8(e.name);
      DirNode* raw = sub.get();
      dir.children.push_back(Child{std::move(sub), NO_FILE});
      return raw;
    }
    if ((e.is_regular || e.is_link) && file_extension(e.name) == "java") {
      uint32_t id = add_file(dir, e.name, e.is_link);
      dir.children.push_back(Child{nullptr, id});
      to_read.push_back(id);
    }
    return nullptr;
  }

  std::string_view name_of(const Child& c) const {
    return c.dir ? std::string_view(c.dir->name) : std::string_view(files_[c.file]->name);
  }

  // Lists `dir` again: kept entries stay unless named in `fresh`, which are taken anew.
  void relist(DirNode& dir, const std::unordered_set<std::string>& fresh,
              std::vector<uint32_t>& to_read) {
    std::unordered_map<std::string, Child> old;
    for (Child& c : dir.children) old.emplace(std::string(name_of(c)), std::move(c));
    dir.children.clear();
    std::vector<DirNode*> new_dirs;
    list_directory(dir.path, [&](const ListedEntry& e) {
      const std::string name(e.name);
      auto it = old.find(name);
      bool taken_anew = fresh.count(name) != 0;
      if (it != old.end()) {
        Child& c = it->second;
        bool same_kind = c.dir ? e.is_directory
                               : !e.is_directory && files_[c.file]->is_link == e.is_link &&
                                     (e.is_regular || e.is_link);
        if (same_kind && !(c.dir && taken_anew)) {
          if (!c.dir && taken_anew) to_read.push_back(c.file);
          dir.children.push_back(std::move(c));
          old.erase(it);
          return;
        }
      }
      if (DirNode* sub = add_child(dir, e, to_read)) new_dirs.push_back(sub);
    });
    for (auto& [name, c] : old) drop(c);
    for (DirNode* sub : new_dirs) build_subtree(*sub, to_read);
    structure_changed_ = true;
  }

  // The entry `name` of `dir` changed in place: a file is read again, a directory built anew.
  void take_anew(DirNode& dir, const std::string& name, std::vector<uint32_t>& to_read) {
    for (Child& c : dir.children) {
      if (name_of(c) != name) continue;
      if (!c.dir) {
        to_read.push_back(c.file);
        return;
      }
      auto sub = std::make_unique<DirNode>();
      sub->parent = &dir;
      sub->name = c.dir->name;
      sub->path = c.dir->path;
      sub->relative = c.dir->relative;
      sub->lossy = c.dir->lossy;
      Child old{std::move(c.dir), NO_FILE};
      drop(old);
      c.dir = std::move(sub);
      build_subtree(*c.dir, to_read);
      return;
    }
    // Not kept so far (perhaps a *.java entry that was no regular file): list again.
    relist(dir, {name}, to_read);
  }

  void drop(Child& c) {
    if (!c.dir) {
      remove_file(c.file);
      return;
    }
    std::vector<DirNode*> pending{c.dir.get()};
    while (!pending.empty()) {
      DirNode* dir = pending.back();
      pending.pop_back();
      release_watch(*dir);
      for (Child& sub : dir->children) {
        if (sub.dir) {
          pending.push_back(sub.dir.get());
        } else {
          remove_file(sub.file);
        }
      }
    }
    c.dir.reset();
    structure_changed_ = true;
  }

  // Numbers the files in walk order and counts the directories' bytes.
  void renumber() {
    uint32_t next = 0;
    dirs_bytes_ = 0;
    std::vector<std::pair<DirNode*, std::size_t>> stack;
    if (root_node_) stack.emplace_back(root_node_.get(), 0);
    while (!stack.empty()) {
      auto& [dir, at] = stack.back();
      if (at == 0) {
        dirs_bytes_ += sizeof(DirNode) + 16 + heap_bytes(dir->name) + heap_bytes(dir->path) +
                       heap_bytes(dir->relative) + dir->children.capacity() * sizeof(Child) + 48;
      }
      if (at == dir->children.size()) {
        stack.pop_back();
        continue;
      }
      Child& c = dir->children[at++];
      if (c.dir) {
        stack.emplace_back(c.dir.get(), 0);
      } else {
        files_[c.file]->order = next++;
      }
    }
    dirs_bytes_ += files_.capacity() * sizeof(files_[0]) + table_.capacity() * sizeof(uint32_t);
    structure_changed_ = false;
  }

  // ---- Files

  uint32_t add_file(DirNode& dir, std::string_view name, bool is_link) {
    uint32_t id;
    if (!free_files_.empty()) {
      id = free_files_.back();
      free_files_.pop_back();
    } else {
      id = static_cast<uint32_t>(files_.size());
      files_.emplace_back();
    }
    auto f = std::make_unique<FileNode>();
    f->parent = &dir;
    f->name = std::string(name);
    f->relative = child_relative(dir.relative, name);
    f->is_link = is_link;
    f->rereads = is_link;
    f->lossy = dir.lossy || !is_valid_utf8(name);
    if (f->lossy) ++lossy_files_;
    if (f->rereads) rereads_.insert(id);
    files_bytes_ += file_bytes(*f);
    files_[id] = std::move(f);
    structure_changed_ = true;
    return id;
  }

  void remove_file(uint32_t id) {
    FileNode& f = *files_[id];
    clear_contents(id);
    files_bytes_ -= file_bytes(f);
    if (f.lossy) --lossy_files_;
    rereads_.erase(id);
    files_[id].reset();
    free_files_.push_back(id);
    structure_changed_ = true;
  }

  static std::size_t file_bytes(const FileNode& f) {
    return sizeof(FileNode) + 16 + sizeof(std::unique_ptr<FileNode>) + heap_bytes(f.name) +
           heap_bytes(f.relative) + heap_bytes(f.text) + heap_bytes(f.error) +
           f.entries.capacity() * sizeof(Entry) + (f.entries.capacity() ? 16 : 0);
  }

  // The size of the file's part of the "repo.map" data, escapes left out.
  static std::size_t answer_bytes_of(const FileNode& f) {
    if (f.entries.empty()) return 0;
    std::size_t n = 36 + f.relative.size();
    for (const Entry& e : f.entries)
      n += 34 + decimal_digits(e.line) + e.name_size + e.signature_size;
    return n;
  }

  void clear_contents(uint32_t id) {
    FileNode& f = *files_[id];
    remove_names(id);
    files_bytes_ -= file_bytes(f);
    answer_bytes_ -= answer_bytes_of(f);
    f.text = std::string();
    f.entries = std::vector<Entry>();
    f.class_count = 0;
    f.error = std::string();
    if (f.failed) failed_.erase(id);
    f.failed = false;
    files_bytes_ += file_bytes(f);
  }

  // Reads the files `ids` (repeats and dropped ones skipped) and stores what they hold.
  void read_files(std::vector<uint32_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::erase_if(ids, [&](uint32_t id) { return id >= files_.size() || !files_[id]; });
    for (std::size_t from = 0; from < ids.size(); from += READ_CHUNK) {
      std::size_t to = std::min(ids.size(), from + READ_CHUNK);
      std::vector<ScannedFile> batch;
      std::vector<uint32_t> batch_ids;
      for (std::size_t i = from; i < to; ++i) {
        FileNode& f = *files_[ids[i]];
        std::string path = join_path(f.parent->path, f.name);
        // A link is scanned only while it names a regular file, as in the scan.
        if (f.is_link && !is_regular_following_links(path)) {
          clear_contents(ids[i]);
          continue;
        }
        batch.push_back(ScannedFile{std::move(path), std::nullopt, std::nullopt, 0});
        batch_ids.push_back(ids[i]);
      }
      scan_files(batch);
      for (std::size_t i = 0; i < batch.size(); ++i) store(batch_ids[i], batch[i]);
    }
  }

  void store(uint32_t id, ScannedFile& scanned) {
    clear_contents(id);
    FileNode& f = *files_[id];
    files_bytes_ -= file_bytes(f);
    bool rereads = f.is_link || scanned.link_count > 1;
    if (rereads != f.rereads) {
      f.rereads = rereads;
      if (rereads) {
        rereads_.insert(id);
      } else {
        rereads_.erase(id);
      }
    }
    if (scanned.error) {
      f.failed = true;
      f.error = std::move(scanned.error->text);
      failed_.insert(id);
    } else if (scanned.skeleton) {
      pack(f, *scanned.skeleton);
    }
    files_bytes_ += file_bytes(f);
    answer_bytes_ += answer_bytes_of(f);
    add_names(id);
  }

  void pack(FileNode& f, const FileSkeleton& skeleton) {
    std::size_t size = 0;
    for (const auto* list : {&skeleton.classes, &skeleton.methods}) {
      for (const SkeletonEntry& e : *list) size += e.signature.size();
    }
    if (size > UINT32_MAX) {
      refused_ = true;  // offsets would not fit
      return;
    }
    f.text.reserve(size);
    f.entries.reserve(skeleton.classes.size() + skeleton.methods.size());
    for (const auto* list : {&skeleton.classes, &skeleton.methods}) {
      for (const SkeletonEntry& e : *list) {
        // The name is a part of the line, and the trimmed line keeps all of it.
        std::size_t at = e.signature.find(e.name);
        if (at == std::string::npos) {
          refused_ = true;
          return;
        }
        f.entries.push_back(
            Entry{static_cast<uint32_t>(f.text.size()), static_cast<uint32_t>(e.signature.size()),
                  static_cast<uint32_t>(at), static_cast<uint32_t>(e.name.size()), e.line});
        f.text += e.signature;
      }
    }
    f.class_count = static_cast<uint32_t>(skeleton.classes.size());
  }

  // ---- Names

  void add_names(uint32_t id) {
    const FileNode& f = *files_[id];
    for (uint32_t i = 0; i < f.entries.size(); ++i) {
      std::string_view name = f.name_of(f.entries[i]);
      uint32_t slot_id = find_slot(name);
      if (slot_id == NO_SLOT) {
        if (!is_ascii(name)) refused_ = true;  // cannot happen with the fixed patterns
        slot_id = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back().name = std::string(name);
        insert_slot(slot_id);
        names_bytes_ += sizeof(NameSlot) + heap_bytes(slots_.back().name);
      } else if (slots_[slot_id].occurrences.empty()) {
        --dead_slots_;  // declared again
      }
      NameSlot& slot = slots_[slot_id];
      std::size_t before = slot.occurrences.capacity();
      slot.occurrences.push_back(Occurrence{id, i});
      names_bytes_ +=
          (slot.occurrences.capacity() - before) * sizeof(Occurrence) + (before == 0 ? 16 : 0);
    }
  }

  // The slot of `name` in the open-addressed table (slot ids plus one, 0 for free), or
  // NO_SLOT.
  uint32_t find_slot(std::string_view name) const {
    if (table_.empty()) return NO_SLOT;
    std::size_t mask = table_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
      uint32_t entry = table_[at];
      if (entry == 0) return NO_SLOT;
      if (slots_[entry - 1].name == name) return entry - 1;
    }
  }

  void insert_slot(uint32_t slot_id) {
    if ((slots_.size() + 1) * 2 > table_.size()) {
      std::size_t size = std::max<std::size_t>(64, table_.size() * 2);
      while (size < (slots_.size() + 1) * 2) size *= 2;
      table_.assign(size, 0);
      for (uint32_t i = 0; i < slots_.size(); ++i) {
        if (i != slot_id) place_slot(i);
      }
    }
    place_slot(slot_id);
  }

  void place_slot(uint32_t slot_id) {
    std::size_t mask = table_.size() - 1;
    std::size_t at = std::hash<std::string_view>()(slots_[slot_id].name) & mask;
    while (table_[at] != 0) at = (at + 1) & mask;
    table_[at] = slot_id + 1;
  }

  void remove_names(uint32_t id) {
    const FileNode& f = *files_[id];
    for (const Entry& e : f.entries) {
      uint32_t slot = find_slot(f.name_of(e));
      if (slot == NO_SLOT) continue;
      auto& occurrences = slots_[slot].occurrences;
      auto first = std::find_if(occurrences.begin(), occurrences.end(),
                                [&](const Occurrence& o) { return o.file == id; });
      if (first == occurrences.end()) continue;  // gone with an earlier entry of that name
      auto last =
          std::find_if(first, occurrences.end(), [&](const Occurrence& o) { return o.file != id; });
      occurrences.erase(first, last);
      if (occurrences.empty()) ++dead_slots_;
    }
    if (dead_slots_ > 4096 && dead_slots_ > slots_.size() / 2) compact_names();
  }

  // Builds the name table anew without the names no file declares any more.
  void compact_names() {
    std::deque<NameSlot> live;
    for (NameSlot& slot : slots_) {
      if (!slot.occurrences.empty()) live.push_back(std::move(slot));
    }
    slots_ = std::move(live);
    std::size_t size = 64;
    while (size < (slots_.size() + 1) * 2) size *= 2;
    table_.assign(size, 0);
    names_bytes_ = 0;
    // Slot ids changed: the occurrences name files, not slots, so only the table is redone.
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      place_slot(i);
      names_bytes_ += sizeof(NameSlot) + heap_bytes(slots_[i].name) + 16 +
                      slots_[i].occurrences.capacity() * sizeof(Occurrence);
    }
    dead_slots_ = 0;
  }

  // ---- Events

  // Notes one event; false when the index must be built anew.
  bool note(const inotify_event& event, Changes& changes) {
    if (event.mask & IN_Q_OVERFLOW) return false;
    if (event.mask & IN_IGNORED) {
      changes.ignored.push_back(event.wd);
      return true;
    }
    auto it = by_watch_.find(event.wd);
    if (it == by_watch_.end()) return true;  // a watch given up already
    std::string_view name = event.len ? std::string_view(event.name) : std::string_view();
    if (name.empty()) {
      // The directory itself; its parent's watch reports the same under its name.
      if (event.mask & IN_UNMOUNT) return false;
      return !(it->second == root_node_.get() &&
               (event.mask & (IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF)));
    }
    bool is_dir = event.mask & IN_ISDIR;
    if (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
      DirChange& change = changes.dirs[event.wd];
      change.relist = true;
      change.names.emplace(name);
    } else if (is_dir ? (event.mask & IN_ATTRIB) != 0 : file_extension(name) == "java") {
      changes.dirs[event.wd].names.emplace(name);
    }
    return true;
  }

  const std::string root_;
  int fd_ = -1;
  FileIdentity root_identity_;
  std::unique_ptr<DirNode> root_node_;
  std::unordered_map<int, DirNode*> by_watch_;
  std::unordered_set<DirNode*> unwatched_;        // listed nodes whose watch passed to another
  std::vector<std::unique_ptr<FileNode>> files_;  // by id; null when free
  std::vector<uint32_t> free_files_;
  std::unordered_set<uint32_t> failed_;
  std::unordered_set<uint32_t> rereads_;
  std::size_t lossy_files_ = 0;
  std::deque<NameSlot> slots_;
  std::vector<uint32_t> table_;  // slot ids by name, open addressing
  std::size_t dead_slots_ = 0;
  std::size_t files_bytes_ = 0;
  std::size_t names_bytes_ = 0;
  std::size_t dirs_bytes_ = 0;
  std::size_t answer_bytes_ = 0;
  bool structure_changed_ = false;
  bool refused_ = false;  // the root cannot be kept
};

// ---- Discarding

// Destroys what it is given on its own thread, so that freeing a large index or map does not
// delay the answer that made it garbage.
class DiscardThread {
 public:
  void discard(std::shared_ptr<void> garbage) {
    if (!garbage) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(garbage));
      if (!thread_.joinable()) {
        try {
          thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error&) {
          // No thread to be had: free here.
          auto queue = std::move(queue_);
          queue_.clear();
          return;
        }
      }
    }
    ready_.notify_one();
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (ready_.wait(lock, stop, [&] { return !queue_.empty(); })) {
      auto batch = std::move(queue_);
      queue_.clear();
      lock.unlock();
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::vector<std::shared_ptr<void>> queue_;
  std::jthread thread_;
};

// ---- Roots

// The index of one root and its locks: one request at a time reads and applies the events
// (refresh_mutex), while any number of requests answer from the tree (data_mutex, shared).
// Lock order: refresh_mutex, then data_mutex.
struct RootIndex {
  explicit RootIndex(std::string r) : root(std::move(r)) {}

  const std::string root;
  std::mutex refresh_mutex;
  std::shared_mutex data_mutex;
  std::unique_ptr<RootTree> tree;  // written under both locks; null while not kept
  bool refused = false;            // the rest under refresh_mutex
  unsigned scans_since_refusal = 0;
  uint64_t builds = 0;
  uint64_t refreshes = 0;
  std::atomic<bool> overflow_forced{false};
  std::atomic<bool> dropped{false};
  std::size_t accounted = 0;  // under the registry's lock
};

// The smaller of a quarter of the memory the process may use and 1 GiB.
std::size_t memory_budget() {
  return std::min<std::size_t>(usable_memory() / 4, std::size_t(1) << 30);
}

// The kept roots, least recently used last, within one memory budget.
class Registry {
 public:
  explicit Registry(DiscardThread& discards) : discards_(discards) {}

  std::shared_ptr<RootIndex> find_or_add(const std::string& root) {
    std::lock_guard lock(mutex_);
    if (auto it = by_root_.find(root); it != by_root_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return *it->second;
    }
    lru_.push_front(std::make_shared<RootIndex>(root));
    by_root_.emplace(root, lru_.begin());
    while (lru_.size() > MAX_ROOTS) drop_locked(std::prev(lru_.end()));
    return lru_.front();
  }

  std::shared_ptr<RootIndex> find(const std::string& root) {
    std::lock_guard lock(mutex_);
    auto it = by_root_.find(root);
    return it == by_root_.end() ? nullptr : *it->second;
  }

  // Counts `bytes` for `index` and drops the least recently used others past the budget.
  // False when `index` alone is over it.
  bool account(RootIndex& index, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (index.dropped) return true;
    total_ = total_ - index.accounted + bytes;
    index.accounted = bytes;
    if (bytes > budget_) return false;
    while (total_ > budget_) {
      auto last = std::prev(lru_.end());
      if (last->get() == &index) break;
      drop_locked(last);
    }
    return true;
  }

  void drop_all() {
    std::lock_guard lock(mutex_);
    while (!lru_.empty()) drop_locked(std::prev(lru_.end()));
  }

 private:
  void drop_locked(std::list<std::shared_ptr<RootIndex>>::iterator it) {
    total_ -= (*it)->accounted;
    (*it)->accounted = 0;
    (*it)->dropped = true;
    by_root_.erase((*it)->root);
    discards_.discard(std::move(*it));
    lru_.erase(it);
  }

  DiscardThread& discards_;
  const std::size_t budget_ = memory_budget();
  std::mutex mutex_;
  std::list<std::shared_ptr<RootIndex>> lru_;
  std::unordered_map<std::string, std::list<std::shared_ptr<RootIndex>>::iterator> by_root_;
  std::size_t total_ = 0;
};

struct Kept {
  DiscardThread discards;
  Registry registry{discards};
};

// Never destroyed: lookups may still run on other threads while the process exits.
Kept& kept() {
  static Kept* instance = new Kept;
  return *instance;
}

bool within_root_bound(const RootTree& tree) {
  return tree.bytes() <= tree.answer_bytes() / 2 * 3 + ROOT_ALLOWANCE;
}

// Frees the index of `index.root`; its lookups scan until it is tried again.
// REQUIRES: refresh_mutex held.
void step_aside(RootIndex& index) {
  std::unique_ptr<RootTree> old;
  {
    std::unique_lock write(index.data_mutex);
    old = std::move(index.tree);
  }
  kept().discards.discard(std::shared_ptr<RootTree>(std::move(old)));
  index.refused = true;
  index.scans_since_refusal = 0;
}

// Builds the index of `index.root` anew. REQUIRES: refresh_mutex held.
bool build(RootIndex& index) {
  step_aside(index);
  auto fresh = std::make_unique<RootTree>(index.root);
  bool ok = fresh->build() && within_root_bound(*fresh);
  ++index.builds;
  if (!ok) {
    kept().discards.discard(std::shared_ptr<RootTree>(std::move(fresh)));
    return false;
  }
  {
    std::unique_lock write(index.data_mutex);
    index.tree = std::move(fresh);
  }
  index.refused = false;
  return true;
}

// Brings the index up to date with the events queued now. False when the request is to be
// scanned instead. REQUIRES: refresh_mutex held.
bool bring_up_to_date(RootIndex& index) {
  if (!index.tree) {
    if (index.refused && ++index.scans_since_refusal < RETRY_AFTER_SCANS) return false;
    return build(index);
  }
  Changes changes;
  if (index.overflow_forced.exchange(false) || !index.tree->collect(changes)) return build(index);
  if (changes.empty() && !index.tree->has_rereads()) return true;
  bool ok;
  {
    std::unique_lock write(index.data_mutex);
    ok = index.tree->apply(changes);
  }
  ++index.refreshes;
  if (!ok) return build(index);
  if (within_root_bound(*index.tree)) return true;
  step_aside(index);
  return false;
}

// `answer(tree)` on the kept index of `root`, brought up to date; std::nullopt when the
// root is not kept.
template <class Answer>
auto with_kept_tree(const std::string& root, Answer answer)
    -> std::optional<decltype(answer(std::declval<const RootTree&>()))> {
  std::shared_ptr<RootIndex> index = kept().registry.find_or_add(root);
  std::optional<decltype(answer(std::declval<const RootTree&>()))> out;
  std::optional<std::size_t> bytes;
  try {
    std::unique_lock refresh(index->refresh_mutex);
    if (bring_up_to_date(*index)) {
      std::shared_lock read(index->data_mutex);
      bytes = index->tree->bytes();
      refresh.unlock();
      out = answer(*index->tree);
    }
  } catch (const std::bad_alloc&) {
    // The index may be half changed: free it here and let the scan answer (and fail).
    std::lock_guard refresh(index->refresh_mutex);
    std::unique_lock write(index->data_mutex);
    index->tree.reset();
    index->refused = true;
    index->scans_since_refusal = 0;
    return std::nullopt;
  }
  if (bytes && !kept().registry.account(*index, *bytes)) {
    // This root alone is over the memory budget: it is scanned until it is tried again.
    std::lock_guard refresh(index->refresh_mutex);
    step_aside(*index);
  }
  if (index->dropped) kept().discards.discard(std::move(index));
  return out;
}

}  // namespace

std::optional<Result<std::optional<SymbolHit>>> kept_lookup_symbol(const std::string& root,
                                                                   const std::string& symbol) {
  return with_kept_tree(root, [&](const RootTree& tree) { return tree.find_symbol(symbol); });
}

std::optional<Result<std::vector<FuzzyHit>>> kept_fuzzy_lookup(const std::string& root,
                                                               const std::string& needle,
                                                               std::size_t limit) {
  return with_kept_tree(root, [&](const RootTree& tree) { return tree.rank_fuzzy(needle, limit); });
}

std::optional<Result<RepoMap>> kept_repo_map(const std::string& root) {
  return with_kept_tree(root, [&](const RootTree& tree) { return tree.repo_map(); });
}

void discard_later(RepoMap map) {
  if (map.files.empty()) return;
  kept().discards.discard(std::make_shared<RepoMap>(std::move(map)));
}

void set_watch_budget(std::size_t watches) { watch_budget = watches; }

void simulate_event_overflow(const std::string& root) {
  if (auto index = kept().registry.find(root)) index->overflow_forced = true;
}

KeptRootFigures kept_root_figures(const std::string& root) {
  KeptRootFigures figures;
  auto index = kept().registry.find(root);
  if (!index) return figures;
  std::lock_guard refresh(index->refresh_mutex);
  std::shared_lock read(index->data_mutex);
  figures.kept = index->tree != nullptr;
  figures.builds = index->builds;
  figures.refreshes = index->refreshes;
  if (index->tree) {
    figures.bytes = index->tree->bytes();
    figures.answer_bytes = index->tree->answer_bytes();
  }
  return figures;
}

void drop_kept_indexes() { kept().registry.drop_all(); }

}  // namespace engine
