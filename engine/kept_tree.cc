#include "engine/kept_tree.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <utility>

#include "engine/heap_bytes.h"
#include "engine/language_server.h"
#include "engine/proc_files.h"
#include "engine/source_scanner.h"
#include "engine/syntax_map.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

// Files read per call of scan_files while building, so that the scanned skeletons waiting to
// be packed stay few.
constexpr std::size_t READ_CHUNK = 4096;

}  // namespace

RootTree::~RootTree() { close_events(); }

void RootTree::close_events() {
  if (fd_ >= 0) ::close(fd_);  // removes every watch
  fd_ = -1;
  remove_held_watches(by_watch_.size() + file_watches_.size());
  by_watch_.clear();
  file_watches_.clear();
}

bool RootTree::build() {
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!reports_events(root_)) return false;
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  root_identity_ = identity_of(st);
  mount_generation_ = mount_table_generation();
  if (char* resolved = ::realpath(root_.c_str(), nullptr)) {
    canonical_root_ = resolved;
    std::free(resolved);
  }
  mounts_ = mount_points_under(canonical_root_);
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

bool RootTree::collect(Changes& changes) {
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0 || identity_of(st) != root_identity_) return false;
  if (uint64_t generation = mount_table_generation(); generation != mount_generation_) {
    mount_generation_ = generation;
    if (mount_points_under(canonical_root_) != mounts_) return false;
  }
  return read_queued_events(fd_, [&](const inotify_event& event) {
    bool names_other_file = event.len && !(event.mask & IN_ISDIR) && !names_project_file(event.name);
    if (!names_other_file) ++events_read_;
    return note_event(event, watched_dir(event.wd), changes, mode_);
  });
}

bool RootTree::is_current() const {
  if (has_rereads()) return false;
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0 || identity_of(st) != root_identity_) return false;
  if (mount_table_generation() != mount_generation_) return false;
  pollfd queued{fd_, POLLIN, 0};
  return ::poll(&queued, 1, 0) == 0;
}

uint64_t RootTree::next_serial() {
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

bool RootTree::apply(Changes& changes) {
  std::vector<uint32_t> to_read;
  for (int wd : changes.files) {
    if (auto it = file_watches_.find(wd); it != file_watches_.end()) {
      to_read.insert(to_read.end(), it->second.begin(), it->second.end());
    }
  }
  for (int wd : changes.ignored) {
    if (auto it = file_watches_.find(wd); it != file_watches_.end()) {
      // The file's inode is gone (its directory's watch tells of the name).
      for (uint32_t id : it->second) files_[id]->wd = -1;
      file_watches_.erase(it);
      remove_held_watches(1);
      continue;
    }
    auto it = by_watch_.find(wd);
    if (it == by_watch_.end()) continue;
    DirNode* dir = it->second;
    by_watch_.erase(it);
    remove_held_watches(1);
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

std::optional<Error> RootTree::first_failure() const {
  const FileNode* first = nullptr;
  for (uint32_t id : failed_) {
    const FileNode* f = files_[id].get();
    if (!first || f->order < first->order) first = f;
  }
  if (!first) return std::nullopt;
  return Error{first->error};
}

// ---- Watches and listings

// Records `wd` as the watch of `dir`. inotify gives one watch per directory inode: a wd
// still held by another node (a directory moved in this batch, or seen twice through a
// bind mount) passes to `dir`, and the other node is unwatched until it is dropped.
void RootTree::claim_watch(DirNode& dir, int wd) {
  auto [it, added] = by_watch_.emplace(wd, &dir);
  if (added) add_held_watches(1);
  if (!added && it->second != &dir) {
    it->second->wd = -1;
    unwatched_.insert(it->second);
    it->second = &dir;
  }
  dir.wd = wd;
}

void RootTree::release_watch(DirNode& dir) {
  unwatched_.erase(&dir);
  if (dir.wd < 0) return;
  auto it = by_watch_.find(dir.wd);
  if (it != by_watch_.end() && it->second == &dir) {
    ::inotify_rm_watch(fd_, dir.wd);
    by_watch_.erase(it);
    remove_held_watches(1);
  }
  dir.wd = -1;
}

WatchedDir RootTree::watched_dir(int wd) const {
  auto it = by_watch_.find(wd);
  if (it == by_watch_.end()) {
    return file_watches_.count(wd) != 0 ? WatchedDir::file : WatchedDir::none;
  }
  return it->second == root_node_.get() ? WatchedDir::root : WatchedDir::below_root;
}

// Watches, then lists `top` and every directory below it, queueing their files to read.
void RootTree::build_subtree(DirNode& top, std::vector<uint32_t>& to_read) {
  std::vector<DirNode*> pending{&top};
  while (!pending.empty() && !refused_) {
    DirNode& dir = *pending.back();
    pending.pop_back();
    if (watch_budget_reached()) {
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
DirNode* RootTree::add_child(DirNode& dir, const ListedEntry& e, std::vector<uint32_t>& to_read) {
  const bool syntax = mode_ == KeptMode::syntax;
  if (e.is_directory) {
    if (syntax && is_left_out_directory(e.name)) return nullptr;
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
  if (!(e.is_regular || e.is_link)) return nullptr;
  if (is_kept_source(e.name, mode_)) {
    uint32_t id = add_file(dir, e.name, e.is_link);
    if (syntax) files_[id]->grammar = *syntax_grammar_for(e.name);
    dir.children.push_back(Child{nullptr, id});
    to_read.push_back(id);
  }
  return nullptr;
}

std::string_view RootTree::name_of(const Child& c) const {
  return c.dir ? std::string_view(c.dir->name) : std::string_view(files_[c.file]->name);
}

// Lists `dir` again: kept entries stay unless named in `fresh`, which are taken anew.
void RootTree::relist(DirNode& dir, const std::unordered_set<std::string>& fresh,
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
void RootTree::take_anew(DirNode& dir, const std::string& name, std::vector<uint32_t>& to_read) {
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
  // Not kept so far (perhaps a source file's name that was no regular file): list again.
  relist(dir, {name}, to_read);
}

void RootTree::drop(Child& c) {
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
void RootTree::renumber() {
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
  dirs_bytes_ += files_.capacity() * sizeof(files_[0]) + names_.table_bytes();
  structure_changed_ = false;
}

// ---- Files

uint32_t RootTree::add_file(DirNode& dir, std::string_view name, bool is_link) {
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

void RootTree::remove_file(uint32_t id) {
  FileNode& f = *files_[id];
  unwatch_file(id);
  clear_contents(id);
  files_bytes_ -= file_bytes(f);
  if (f.lossy) --lossy_files_;
  rereads_.erase(id);
  files_[id].reset();
  free_files_.push_back(id);
  structure_changed_ = true;
}

// Watches the file `id` at `path` (the inode the name holds now; a name that was replaced
// moves to the new inode's watch), while files' watches are within their share.
void RootTree::watch_file(uint32_t id, const std::string& path) {
  FileNode& f = *files_[id];
  // Without a watch of its own (past its half of the budget, or none to be had) a file is
  // still kept: only a new hard link made outside the tree then goes unseen.
  if (f.wd < 0 && file_watch_budget_reached()) return;
  int wd = ::inotify_add_watch(fd_, path.c_str(), FILE_WATCH_MASK);
  if (wd < 0) {
    unwatch_file(id);  // gone, unreadable, or no watch left: its directory's watch tells
    return;
  }
  if (wd == f.wd) return;
  unwatch_file(id);
  auto [it, added] = file_watches_.try_emplace(wd);
  if (added) add_held_watches(1);
  it->second.push_back(id);
  f.wd = wd;
}

void RootTree::unwatch_file(uint32_t id) {
  FileNode& f = *files_[id];
  if (f.wd < 0) return;
  auto it = file_watches_.find(f.wd);
  f.wd = -1;
  if (it == file_watches_.end()) return;
  std::erase(it->second, id);
  if (!it->second.empty()) return;
  ::inotify_rm_watch(fd_, it->first);
  file_watches_.erase(it);
  remove_held_watches(1);
}

void RootTree::clear_contents(uint32_t id) {
  FileNode& f = *files_[id];
  remove_names(id);
  files_bytes_ -= file_bytes(f);
  answer_bytes_ -= answer_bytes_of(f);
  f.text = std::string();
  f.entries = std::vector<Entry>();
  f.declarations = std::vector<KeptDeclaration>();
  f.class_count = 0;
  f.error = std::string();
  if (f.failed) failed_.erase(id);
  f.failed = false;
  files_bytes_ += file_bytes(f);
}

// Reads the files `ids` (repeats and dropped ones skipped) and stores what they hold.
void RootTree::read_files(std::vector<uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::erase_if(ids, [&](uint32_t id) { return id >= files_.size() || !files_[id]; });
  for (std::size_t from = 0; from < ids.size(); from += READ_CHUNK) {
    std::size_t to = std::min(ids.size(), from + READ_CHUNK);
    std::vector<std::string> paths;
    std::vector<uint32_t> batch_ids;
    for (std::size_t i = from; i < to; ++i) {
      FileNode& f = *files_[ids[i]];
      std::string path = join_path(f.parent->path, f.name);
      // A link is scanned only while it names a regular file, as in the scan.
      if (f.is_link && !is_regular_following_links(path)) {
        clear_contents(ids[i]);
        continue;
      }
      if (!f.is_link) watch_file(ids[i], path);  // before the read, so no link goes unseen
      paths.push_back(std::move(path));
      batch_ids.push_back(ids[i]);
    }
    if (mode_ == KeptMode::syntax) {
      parse_batch(batch_ids, paths);
    } else {
      scan_batch(batch_ids, paths);
    }
  }
}

void RootTree::scan_batch(const std::vector<uint32_t>& ids, std::vector<std::string>& paths) {
  std::vector<ScannedFile> batch;
  batch.reserve(paths.size());
  for (std::string& path : paths)
    batch.push_back(ScannedFile{std::move(path), std::nullopt, std::nullopt, 0});
  scan_files(batch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ScannedFile& scanned = batch[i];
    store(ids[i], scanned.link_count, [&](FileNode& f) {
      if (scanned.error) {
        f.failed = true;
        f.error = std::move(scanned.error->text);
        failed_.insert(ids[i]);
      } else if (scanned.skeleton) {
        if (!pack(f, *scanned.skeleton)) refused_ = true;
      }
    });
  }
}

// The syntax mode: a file that cannot be read or is not UTF-8 keeps its reason but fails
// nothing, as the syntax map only leaves it out.
void RootTree::parse_batch(const std::vector<uint32_t>& ids, std::vector<std::string>& paths) {
  std::vector<SourceJob> batch;
  batch.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    batch.push_back(SourceJob{std::move(paths[i]), std::string(), files_[ids[i]]->grammar,
                              ParsedFile{}, true, 0});
  }
  parse_sources(batch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    ParsedFile& parsed = batch[i].result;
    store(ids[i], batch[i].link_count, [&](FileNode& f) {
      if (parsed.skipped) {
        f.error = std::move(parsed.skipped->error);
      } else if (parsed.file) {
        if (!pack(f, parsed.file->declarations)) refused_ = true;
      }
    });
  }
}

// Replaces what the file `id` holds with what `fill` puts in it, read when it had
// `link_count` hard links.
template <class Fill>
void RootTree::store(uint32_t id, uint64_t link_count, Fill fill) {
  clear_contents(id);
  FileNode& f = *files_[id];
  files_bytes_ -= file_bytes(f);
  bool rereads = f.is_link || link_count > 1;
  if (rereads != f.rereads) {
    f.rereads = rereads;
    if (rereads) {
      rereads_.insert(id);
    } else {
      rereads_.erase(id);
    }
  }
  fill(f);
  files_bytes_ += file_bytes(f);
  answer_bytes_ += answer_bytes_of(f);
  add_names(id);
}

void RootTree::add_names(uint32_t id) {
  const FileNode& f = *files_[id];
  for (uint32_t i = 0; i < f.entries.size(); ++i) {
    if (!names_.add(f.name_of(f.entries[i]), Occurrence{id, i})) refused_ = true;
  }
  // Parsed names may be any UTF-8: the syntax mode's fuzzy lookup lowers them in full.
  for (uint32_t i = 0; i < f.declarations.size(); ++i)
    names_.add(f.name_of(f.declarations[i]), Occurrence{id, i});
}

void RootTree::remove_names(uint32_t id) {
  const FileNode& f = *files_[id];
  for (const Entry& e : f.entries) names_.remove(f.name_of(e), id);
  for (const KeptDeclaration& d : f.declarations) names_.remove(f.name_of(d), id);
  names_.compact_if_sparse();
}

}  // namespace engine
