/*
 * Keeps the process-wide session state and walks project trees to find which Java files changed
 * between warmups. A handler takes the root from the payload, binds it to the request's context
 * key and, for a warmup, lists the tree into a map from path to modification time. That map is
 * compared with the one stored earlier for the same root text, then replaces it. Bindings and
 * snapshots have separate mutexes, and an exception while either is being updated marks it
 * damaged, after which it is no longer consulted here. The walk holds neither mutex, so lookups go
 * on while a large tree is read.
 */
#include "src/state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "src/dispatcher.h"
#include "src/payload.h"

namespace adapter {

namespace {

// Returned both by the call that damages the snapshot store and by later calls that find it
// damaged.
constexpr std::string_view POISONED_TEXT = "warmup snapshot lock poisoned";

std::string system_text(int error) { return std::system_category().message(error); }

// The default range fits any continuation byte; callers narrow it for the first one after certain
// lead bytes.
bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// `bytes` with every maximal ill-formed UTF-8 subsequence replaced by one U+FFFD.
std::string lossy_text(std::string_view bytes) {
  // Well-formed text, the usual case, is copied without the byte-by-byte pass.
  if (engine::is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the first continuation byte
    if (lead < 0x80) {
      out += bytes[i++];
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      // These four bounds reject overlong forms (after E0 and F0), surrogates (after ED) and code
      // points above U+10FFFF (after F4). For example, ED A0 80 fails at A0, so each of its three
      // bytes becomes a replacement of its own.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // Counts the lead byte and the continuation bytes accepted so far. For E2 82 41 it stops at 2:
    // those two bytes give one replacement, and 41 is read next as a plain 'A'.
    size_t taken = 1;
    while (taken <= need && i + taken < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i + taken]);
      if (taken == 1 ? !continuation(byte, low, high) : !continuation(byte)) break;
      ++taken;
    }
    // A sequence cut short by the end of the input also lands in the replacement branch. `taken`
    // is at least 1, so the loop always advances.
    if (taken == need + 1) {
      out.append(bytes.substr(i, taken));
    } else {
      out += REPLACEMENT;
    }
    i += taken;
  }
  return out;
}

// True when `name` has the extension java in any ASCII letter case. The extension is the
// text after the last '.', none when the only '.' is the first character.
bool has_java_extension(std::string_view name) {
  // "A.JAVA" matches, while ".java" and "A.java.bak" do not.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = name.substr(dot + 1);
  if (extension.size() != 4) return false;
  static constexpr std::string_view JAVA = "java";
  for (size_t i = 0; i < 4; ++i) {
    char c = extension[i];
    // Folds A to Z by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != JAVA[i]) return false;
  }
  return true;
}

// Adds a slash only where one is needed: "/" and "a" give "/a", and an empty `dir` gives the bare
// name.
std::string join_path(const std::string& dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// Whole seconds since the epoch of a last-write time; a time before the epoch reads as now.
uint64_t whole_seconds(const struct stat& st) {
  // The fraction of a second is dropped, so two writes within the same second look alike to the
  // comparison in store_snapshot.
  if (st.st_mtim.tv_sec >= 0) return static_cast<uint64_t>(st.st_mtim.tv_sec);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

// Both fields are needed, as an inode number is unique only within its own device.
struct DirIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const DirIdentity&) const = default;
};

// A directory still to list, with the identities of itself and of the directories above it
// on the path the walk took to reach it.
struct DirTask {
  std::string path;
  // Holds ancestors only, not every directory seen: a directory reachable through two separate
  // branches is listed under both paths.
  std::vector<DirIdentity> on_path;
};

// Lists one directory: records its Java files in `snapshot` and appends its subdirectories
// to `found`. A link back to a directory on the path would walk the same tree forever, so
// such an entry is not entered again.
std::optional<engine::Error> list_directory(const DirTask& task, Snapshot& snapshot,
                                            std::vector<DirTask>& found) {
  int fd = ::open(task.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!listing) {
    // Saved before close(), which may overwrite errno.
    int error = errno;
    if (fd >= 0) ::close(fd);
    return engine::Error{"read_dir failed for " + task.path + ": " + system_text(error)};
  }
  std::optional<engine::Error> failure;
  while (!failure) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) failure = engine::Error{"read_dir entry failed: " + system_text(errno)};
      break;
    }
    std::string_view name = entry->d_name;
    // The parent of the root is not in `on_path`, so following ".." would lead the walk out of the
    // tree.
    if (name == "." || name == "..") continue;

    struct stat st;
    bool is_directory = false;
    // Plain entries skip this stat call. Links need it to learn what they point to, and some file
    // systems report no type at all.
    if (entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Flags of 0 follow links, so a link to a directory is entered like a directory. A dangling
      // link counts as no directory and goes on to the extension test.
      is_directory = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (is_directory) {
      DirIdentity identity{st.st_dev, st.st_ino};
      if (std::find(task.on_path.begin(), task.on_path.end(), identity) != task.on_path.end()) {
        continue;
      }
      // The child keeps the raw bytes of the path, since the system must be able to open it; only
      // snapshot keys go through lossy_text.
      DirTask child{join_path(task.path, name), task.on_path};
      child.on_path.push_back(identity);
      found.push_back(std::move(child));
    } else if (has_java_extension(name)) {
      // Reads the entry itself, so a linked Java file is recorded with the time of the link, not
      // of its target. A file that vanishes between readdir and this call fails the whole walk.
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = engine::Error{"read_dir entry failed: " + system_text(errno)};
        break;
      }
      snapshot.insert_or_assign(lossy_text(join_path(task.path, name)), whole_seconds(st));
    }
  }
  ::closedir(listing);
  return failure;
}

// The directories of one walk, shared by the threads that list them. The walk is over when
// no directory is queued or being listed, or at the first failure.
class DirQueue {
 public:
  // `tasks_` is declared before `unfinished_` and so is initialized first; the count is therefore
  // read from the vector already moved in.
  explicit DirQueue(std::vector<DirTask> tasks)
      : tasks_(std::move(tasks)), unfinished_(tasks_.size()) {}

  // Lists directories into `snapshot` until the walk is over.
  void work(Snapshot& snapshot) {
    // Reused for each directory, and filled without the lock so that workers list in parallel.
    std::vector<DirTask> found;
    for (;;) {
      DirTask task;
      {
        std::unique_lock lock(mutex_);
        // An empty stack alone does not end the walk, because a directory still being listed may
        // add more.
        wake_.wait(lock, [this] { return !tasks_.empty() || unfinished_ == 0 || failure_; });
        if (tasks_.empty() || failure_) return;
        task = std::move(tasks_.back());
        tasks_.pop_back();
      }
      found.clear();
      std::optional<engine::Error> failure;
      try {
        failure = list_directory(task, snapshot, found);
      } catch (const std::bad_alloc&) {  // must not leave a helper thread
        failure = engine::Error{"read_dir failed for " + task.path + ": " + system_text(ENOMEM)};
      }
      bool over;
      {
        std::lock_guard lock(mutex_);
        // Only the first failure is kept. Other workers finish the directory they are in and then
        // stop.
        if (failure && !failure_) failure_ = std::move(failure);
        for (DirTask& child : found) tasks_.push_back(std::move(child));
        // Children are counted in the same locked step that retires their parent, so the count
        // cannot touch zero while work remains. The last open directory with three children takes
        // it from 1 to 4 to 3.
        unfinished_ += found.size();
        --unfinished_;
        over = unfinished_ == 0 || failure_;
      }
      // Waiters must all wake at the end, or they would sleep forever and block the join in
      // snapshot_java_files.
      if (over || found.size() > 1) {
        wake_.notify_all();
      } else if (!found.empty()) {
        wake_.notify_one();
      }
    }
  }

  // REQUIRES: every worker has returned.
  std::optional<engine::Error> failure() { return std::move(failure_); }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<DirTask> tasks_;  // a stack: the walk stays depth-first on each thread
  size_t unfinished_;           // queued or being listed
  std::optional<engine::Error> failure_;
};

// The count includes the calling thread. hardware_concurrency() may return 0 when unknown, which
// becomes 1; 32 becomes 8.
unsigned walk_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

json::Value example_for(std::string_view action) {
  json::Value payload = json::Value::object();
  payload["project_root"] = "<project-root>";
  json::Value example = json::Value::object();
  example["action"] = action;
  example["payload"] = std::move(payload);
  return example;
}

// `action` is the refused method and `next_action` the one to call first; the example is a request
// for the latter.
json::Value precondition_details(std::string_view action, std::string_view next_action) {
  json::Value details = json::Value::object();
  details["action"] = action;
  details["next_action"] = next_action;
  details["example"] = example_for(next_action);
  return details;
}

ResponseEnvelope missing_root_error(const RequestEnvelope& request, std::string_view action) {
  json::Value details = json::Value::object();
  details["required"] = json::Value::array({"project_root|path"});
  details["example"] = example_for(action);
  return error_envelope(request, COMMON_BAD_REQUEST,
                        std::string(action) + " requires explicit project_root/path",
                        std::move(details));
}

}  // namespace

// Returns a copy, as another thread may rebind the context once the lock is released.
std::optional<std::string> AdapterState::project_for(const std::string& context) const {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_damaged_) return std::nullopt;
  auto it = session_projects_.find(context);
  if (it == session_projects_.end()) return std::nullopt;
  return it->second;
}

// A later binding of the same context replaces the earlier one.
void AdapterState::bind(const std::string& context, const std::string& root) {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_damaged_) return;
  try {
    session_projects_.insert_or_assign(context, root);
  } catch (...) {
    // The map is not relied on after a failed update: lookups then report no project, and further
    // bindings are ignored.
    sessions_damaged_ = true;
  }
}

std::optional<std::string> AdapterState::any_project() const {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_damaged_ || session_projects_.empty()) return std::nullopt;
  return session_projects_.begin()->second;
}

// An estimate of the memory held, passed to the store with the snapshot. Paths of up to 15
// characters are taken to fit inside the string object; one of 40 adds 41 bytes to its node.
std::size_t snapshot_bytes(const std::string& root, const Snapshot& snapshot) {
  // A hash node holds the pair and a link; the table one bucket pointer per node or so.
  constexpr std::size_t NODE_BYTES = sizeof(Snapshot::value_type) + 2 * sizeof(void*);
  std::size_t bytes = sizeof(Snapshot) + 2 * root.size();
  for (const auto& [path, time] : snapshot) {
    bytes += NODE_BYTES + (path.size() > 15 ? path.size() + 1 : 0);
  }
  return bytes;
}

// Compares and replaces under one lock, so two warmups of the same root cannot both compare with
// the same predecessor. With A:1, B:2, D:5 stored and A:1, B:3, C:4 given, the result is B, C, D.
engine::Result<std::vector<std::string>> AdapterState::store_snapshot(const std::string& root,
                                                                      Snapshot snapshot) {
  std::vector<std::string> changed;
  {
    std::lock_guard lock(snapshots_mutex_);
    if (snapshots_damaged_) return engine::Error{std::string(POISONED_TEXT)};
    try {
      const Snapshot* before = warmup_snapshots_.find(root);
      if (!before) {
        // With no earlier snapshot, every file counts as changed.
        changed.reserve(snapshot.size());
        for (const auto& [path, time] : snapshot) changed.push_back(path);
      } else {
        for (const auto& [path, time] : snapshot) {
          auto old = before->find(path);
          if (old == before->end() || old->second != time) changed.push_back(path);
        }
        // The first loop cannot see deleted files, so the old paths are checked against the new
        // snapshot.
        for (const auto& [path, time] : *before) {
          if (!snapshot.contains(path)) changed.push_back(path);
        }
      }
      // Measured before the move below hands the entries away.
      std::size_t bytes = snapshot_bytes(root, snapshot);
      warmup_snapshots_.store(root, std::move(snapshot), bytes);
    } catch (...) {
      snapshots_damaged_ = true;
      return engine::Error{std::string(POISONED_TEXT)};
    }
  }
  // The maps yield paths in hash order; sorting makes the answer stable, and needs no lock.
  std::sort(changed.begin(), changed.end());
  return changed;
}

AdapterState& adapter_state() {
  // Built on first use, which the language makes safe when several threads arrive at once.
  static AdapterState state;
  return state;
}

// Binding and lookup both use this key, so " s1 " and "s1" share a project. Without a session,
// only a request with the same trace id finds the binding.
std::string context_key(const RequestEnvelope& request) {
  if (request.session_id) {
    std::string_view trimmed = engine::trim_white_space(*request.session_id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return request.trace_id;
}

std::optional<std::string> active_project_for(const RequestEnvelope& request) {
  return adapter_state().project_for(context_key(request));
}

void bind_active_project(const RequestEnvelope& request, const std::string& root) {
  adapter_state().bind(context_key(request), root);
}

std::optional<std::string> any_bound_project() { return adapter_state().any_project(); }

bool warmed_up() { return adapter_state().warmed_up(); }

engine::Result<Snapshot> snapshot_java_files(const std::string& dir) {
  struct stat own;
  // The root's identity starts the path, so a link deep in the tree that points back to it is
  // recognized.
  if (::stat(dir.c_str(), &own) != 0) {
    return engine::Error{"read_dir failed for " + dir + ": " + system_text(errno)};
  }
  // The root is listed here; its subdirectories, if any, by a few threads in parallel, as
  // a walk of a large tree spends its time waiting for the file system.
  Snapshot snapshot;
  std::vector<DirTask> below;
  DirTask root{dir, {{own.st_dev, own.st_ino}}};
  if (auto failure = list_directory(root, snapshot, below)) return *failure;
  if (below.empty()) return snapshot;

  DirQueue queue(std::move(below));
  // One map per worker, so entries are recorded without a lock. The vector is not resized later,
  // which keeps the helpers' references valid.
  std::vector<Snapshot> parts(walk_threads());
  {
    // Leaving this block joins the helpers, which must happen before the failure and the parts are
    // read.
    std::vector<std::jthread> helpers;
    // Starts at 1 because the calling thread does the work for part 0.
    for (size_t i = 1; i < parts.size(); ++i) {
      try {
        helpers.emplace_back([&queue, &part = parts[i]] { queue.work(part); });
      } catch (const std::system_error&) {
        break;  // fewer threads: the walk only takes longer
      }
    }
    queue.work(parts[0]);
  }
  if (auto failure = queue.failure()) return *failure;
  // On equal keys the entry already in `snapshot` stays.
  for (Snapshot& part : parts) snapshot.merge(part);
  return snapshot;
}

engine::Result<std::vector<std::string>> run_warmup(const std::string& root) {
  struct stat attributes;
  // A root that cannot be examined is stored as an empty tree rather than reported as an error, so
  // the files known from the previous warmup come back as changed.
  if (::stat(root.c_str(), &attributes) != 0) return adapter_state().store_snapshot(root, {});
  engine::Result<Snapshot> walked = snapshot_java_files(root);
  if (!walked) return walked.error();
  return adapter_state().store_snapshot(root, std::move(*walked));
}

ResponseEnvelope warmup_required_error(const RequestEnvelope& request, std::string_view action) {
  return error_envelope(request, COMMON_PRECONDITION_REQUIRED, "method requires warmup before use",
                        precondition_details(action, "system.warmup"));
}

ResponseEnvelope project_required_error(const RequestEnvelope& request, std::string_view action) {
  return error_envelope(request, COMMON_PRECONDITION_REQUIRED,
                        "method requires active project context",
                        precondition_details(action, "project.activate"));
}

ResponseEnvelope handle_project_activate(const RequestEnvelope& request) {
  std::optional<std::string> root = project_root_from_payload(request.payload);
  if (!root) return missing_root_error(request, "project.activate");
  bind_active_project(request, *root);
  json::Value data = json::Value::object();
  data["status"] = "ok";
  data["active_project"] = *root;
  // Tells the caller which key the project was bound under, be it the session or the trace id.
  data["context_key"] = context_key(request);
  return ok_envelope(request, std::move(data));
}

ResponseEnvelope handle_system_warmup(const RequestEnvelope& request) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> root = project_root_from_payload(request.payload);
  if (!root) return missing_root_error(request, "system.warmup");
  // Bound before the walk, so the project stays active even when the walk fails.
  bind_active_project(request, *root);
  engine::Result<std::vector<std::string>> changed = run_warmup(*root);
  // Set before the result is checked: a failed warmup that named a root still raises the flag.
  adapter_state().set_warmed_up();
  if (!changed) return internal_error(request, "system.warmup failed: " + changed.error().text);

  json::Value data = json::Value::object();
  data["status"] = "ready";
  data["adapter"] = "vorn_adapter";
  data["message"] = "internal warmup completed";
  data["project_root"] = *root;
  // Must come before the next line, which moves the list away.
  data["reindexed_files"] = changed->size();
  data["changed_files"] = std::move(*changed);
  data["duration_ms"] = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
  return ok_envelope(request, std::move(data));
}

}  // namespace adapter
