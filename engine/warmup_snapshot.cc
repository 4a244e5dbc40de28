// The warmup walk: the Java files of a tree with their last-write times.
//
// Directories are listed by several threads, each directory once: a subdirectory is
// queued only by the listing that first finds its identity (device and inode), whatever
// path or link leads there. Every listing is kept by identity, and the snapshot is put
// together afterwards by one depth-first pass from the root, in listing order, that takes
// each directory under the first path reaching it. The result is so the same however the
// threads ran.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/file_identity.h"
#include "engine/thread_budget.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

// Threads of one walk at most, its calling thread included: a walk spends its time waiting
// for the file system, and more threads than this gain nothing on the trees measured.
constexpr unsigned MAX_WALK_THREADS = 8;

// True when `name` has the extension java in any ASCII letter case. The extension is the
// text after the last '.', none when the only '.' is the first character.
bool has_java_extension(std::string_view name) {
  std::string_view extension = file_extension(name);
  if (extension.size() != 4) return false;
  static constexpr std::string_view JAVA = "java";
  for (std::size_t i = 0; i < 4; ++i) {
    if (ascii_lower(extension[i]) != JAVA[i]) return false;
  }
  return true;
}

// Whole seconds since the epoch of a last-write time; a time before the epoch reads as now.
uint64_t whole_seconds(const struct stat& st) {
  if (st.st_mtim.tv_sec >= 0) return static_cast<uint64_t>(st.st_mtim.tv_sec);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

Error listing_error(const std::string& path, int error_number) {
  return Error{"read_dir failed for " + path + ": " + system_error_text(error_number)};
}

Error entry_error(int error_number) {
  return Error{"read_dir entry failed: " + system_error_text(error_number)};
}

struct JavaFile {
  std::string name;
  uint64_t seconds;
};

struct Subdirectory {
  std::string name;
  FileIdentity identity;
};

// One directory's own entries, in listing order.
struct DirectoryContent {
  std::vector<JavaFile> files;
  std::vector<Subdirectory> subdirectories;
};

struct PendingDirectory {
  std::string path;
  FileIdentity identity;
};

// Lists `dir` into `content`. Directories are told by a status query that follows links,
// so links to directories are entered; a Java file's time is that of the entry itself.
Result<Done> list_content(const PendingDirectory& dir, DirectoryContent& content) {
  std::optional<Error> failure;
  Listing listing = list_directory(dir.path, [&](const ListedEntry& e) {
    if (failure) return;
    // e.name is the listing's own NUL-terminated name, so it serves as a C string.
    struct stat st;
    bool is_directory = false;
    if (e.is_directory || e.is_link) {
      is_directory = ::fstatat(e.directory_fd, e.name.data(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_directory) {
      content.subdirectories.push_back({std::string(e.name), identity_of(st)});
    } else if (has_java_extension(e.name)) {
      if (::fstatat(e.directory_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = entry_error(errno);
        return;
      }
      content.files.push_back({std::string(e.name), whole_seconds(st)});
    }
  });
  if (!listing) return listing_error(dir.path, listing.open_error);
  if (failure) return *failure;
  if (listing.read_error != 0) return entry_error(listing.read_error);
  return Done{};
}

// The directories of one walk, shared by the threads that list them. The walk is over when
// no directory is queued or being listed, or at the first failure.
class SnapshotWalk {
 public:
  explicit SnapshotWalk(PendingDirectory root) {
    claimed_.claim(root.identity);
    queue_.push_back(std::move(root));
    unfinished_ = 1;
  }

  // Lists directories until the walk is over.
  void work() {
    PendingDirectory dir;
    while (take(dir)) list(dir);
  }

  // The next directory to list; false once the walk is over. Blocks while directories being
  // listed may queue more.
  bool take(PendingDirectory& dir) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty() || unfinished_ == 0 || failure_; });
    if (queue_.empty() || failure_) return false;
    dir = std::move(queue_.back());
    queue_.pop_back();
    return true;
  }

  // Lists `dir` and queues the subdirectories no other listing found first.
  void list(const PendingDirectory& dir) {
    DirectoryContent content;
    std::optional<Error> failure;
    std::vector<PendingDirectory> found;
    try {
      if (Result<Done> listed = list_content(dir, content); !listed) failure = listed.error();
      for (const Subdirectory& sub : content.subdirectories) {
        if (claimed_.claim(sub.identity)) {
          found.push_back({join_path(dir.path, sub.name), sub.identity});
        }
      }
    } catch (const std::bad_alloc&) {  // must not leave a helper thread
      failure = listing_error(dir.path, ENOMEM);
    }
    finish(dir.identity, std::move(content), std::move(failure), std::move(found));
  }

  // True when directories are waiting to be listed.
  bool has_queued() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }

  // The snapshot from the listings, or the walk's failure. REQUIRES: every worker returned.
  Result<Snapshot> assemble(const std::string& root, FileIdentity identity) {
    if (failure_) return *failure_;
    Snapshot snapshot;
    std::unordered_set<FileIdentity, FileIdentityHash> placed{identity};
    struct Step {
      std::string path;
      const DirectoryContent* content;
      std::size_t next = 0;  // the next subdirectory to look at
    };
    std::vector<Step> stack;
    stack.push_back({root, &contents_.at(identity)});
    while (!stack.empty()) {
      Step& step = stack.back();
      if (step.next == 0) {
        for (const JavaFile& file : step.content->files) {
          snapshot.insert_or_assign(lossy_utf8(join_path(step.path, file.name)), file.seconds);
        }
      }
      if (step.next == step.content->subdirectories.size()) {
        stack.pop_back();
        continue;
      }
      const Subdirectory& sub = step.content->subdirectories[step.next++];
      auto listed = contents_.find(sub.identity);
      if (listed == contents_.end() || !placed.insert(sub.identity).second) continue;
      stack.push_back({join_path(step.path, sub.name), &listed->second});
    }
    return snapshot;
  }

 private:
  void finish(FileIdentity identity, DirectoryContent content, std::optional<Error> failure,
              std::vector<PendingDirectory> found) {
    bool over;
    std::size_t queued = found.size();
    {
      std::lock_guard lock(mutex_);
      try {
        contents_.emplace(identity, std::move(content));
        for (PendingDirectory& dir : found) queue_.push_back(std::move(dir));
      } catch (const std::bad_alloc&) {
        if (!failure) failure = Error{system_error_text(ENOMEM)};
        queued = 0;
      }
      if (failure && !failure_) failure_ = std::move(failure);
      unfinished_ += queued;
      --unfinished_;
      over = unfinished_ == 0 || failure_;
    }
    if (over || queued > 1) {
      wake_.notify_all();
    } else if (queued == 1) {
      wake_.notify_one();
    }
  }

  std::mutex mutex_;  // guards everything below but claimed_, which has its own
  std::condition_variable wake_;
  std::vector<PendingDirectory> queue_;  // a stack: the walk stays depth-first on each thread
  std::size_t unfinished_ = 0;           // queued or being listed
  std::optional<Error> failure_;
  std::unordered_map<FileIdentity, DirectoryContent, FileIdentityHash> contents_;
  ListedDirectories claimed_;
};

Result<Snapshot> walk_snapshot(const std::string& dir) {
  struct stat own;
  if (::stat(dir.c_str(), &own) != 0) return listing_error(dir, errno);
  const FileIdentity identity = identity_of(own);
  SnapshotWalk walk(PendingDirectory{dir, identity});
  // The root is listed here; its subdirectories, if any, by a few threads in parallel, as
  // a walk of a large tree spends its time waiting for the file system.
  PendingDirectory root;
  if (walk.take(root)) walk.list(root);
  unsigned helpers = 0;
  {
    std::vector<std::jthread> threads;
    if (walk.has_queued()) {
      helpers = reserve_helper_threads(std::min(MAX_WALK_THREADS, max_parallel_threads()) - 1);
    }
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back([&walk] { walk.work(); });
      } catch (const std::exception&) {
        break;  // fewer threads: the walk only takes longer
      }
    }
    walk.work();
  }  // joins the helpers
  release_helper_threads(helpers);
  return walk.assemble(dir, identity);
}

}  // namespace

Result<Snapshot> snapshot_java_files(const std::string& dir) {
  try {
    return walk_snapshot(dir);
  } catch (const std::bad_alloc&) {
    return listing_error(dir, ENOMEM);
  }
}

}  // namespace engine
