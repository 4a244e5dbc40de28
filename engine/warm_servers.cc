#include "engine/warm_servers.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/computation_gate.h"
#include "engine/proc_files.h"
#include "engine/regular_file.h"
#include "engine/script_files.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// LSP FileChangeType values.
constexpr int FILE_CREATED = 1;
constexpr int FILE_CHANGED = 2;
constexpr int FILE_DELETED = 3;

struct KeptServer {
  std::string key;
  std::unique_ptr<WarmSession> session;
  Clock::time_point expires;  // when it has been idle for its launch's bound
};

// Stops the servers in `gone` (their destructors end them), outside the store's lock.
void stop_all(std::vector<KeptServer> gone) { gone.clear(); }

// The kept servers, least recently used first, and the thread that stops those idle too
// long. One mutex guards the list; servers are stopped outside it.
class WarmStore {
 public:
  ~WarmStore() {
    std::vector<KeptServer> gone;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      gone = std::move(kept_);
    }
    changed_.notify_all();
    if (reaper_.joinable()) reaper_.join();
    stop_all(std::move(gone));
  }

  // Takes out the session kept under `key`, if any. When there is none, a new server is
  // about to start: the kept ones make room for it under the bound of concurrent servers.
  std::unique_ptr<WarmSession> take(const std::string& key) {
    std::unique_ptr<WarmSession> found;
    std::vector<KeptServer> gone;
    // The running computations include the one that asks; read before the store's lock,
    // which is never held with another.
    const std::size_t running = running_computations();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->key == key) {
          found = std::move(it->session);
          kept_.erase(it);
          break;
        }
      }
      if (!found) gone = trim_to(room_beside(running));
    }
    stop_all(std::move(gone));
    return found;
  }

  void keep(KeptServer server) {
    std::vector<KeptServer> gone;
    // The computation that keeps it still holds its turn and gives it back next.
    const std::size_t running = running_computations();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      kept_.push_back(std::move(server));
      gone = trim_to(room_beside(running > 0 ? running - 1 : 0));
      if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
    }
    changed_.notify_all();
    stop_all(std::move(gone));
  }

  std::vector<KeptServer> take_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<KeptServer> gone = std::move(kept_);
    kept_.clear();
    return gone;
  }

  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
  }

 private:
  // How many servers may be kept beside `running` computations' servers.
  static std::size_t room_beside(std::size_t running) {
    std::size_t limit = concurrent_computation_limit();
    return std::min(WARM_SERVERS_MAX, limit > running ? limit - running : 0);
  }

  // Takes out the least recently used servers past `bound`. REQUIRES: the lock is held.
  std::vector<KeptServer> trim_to(std::size_t bound) {
    std::vector<KeptServer> gone;
    while (kept_.size() > bound) {
      gone.push_back(std::move(kept_.front()));
      kept_.erase(kept_.begin());
    }
    return gone;
  }

  // Stops each server when it has been idle for its launch's bound, until the store ends.
  void reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_) {
      Clock::time_point now = Clock::now();
      std::vector<KeptServer> gone;
      std::optional<Clock::time_point> next;
      for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->expires <= now) {
          gone.push_back(std::move(*it));
          it = kept_.erase(it);
        } else {
          if (!next || it->expires < *next) next = it->expires;
          ++it;
        }
      }
      if (!gone.empty()) {
        lock.unlock();
        stop_all(std::move(gone));
        lock.lock();
        continue;
      }
      if (next) {
        changed_.wait_until(lock, *next);
      } else {
        changed_.wait(lock);
      }
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeptServer> kept_;
  bool ending_ = false;
  std::thread reaper_;
};

WarmStore& warm_store() {
  static WarmStore store;
  return store;
}

std::string store_key(const LanguageServer& server, const std::string& root,
                      const ServerLaunch& launch) {
  return canonical_or_given(root) + '\n' + std::string(server.language) + '\n' + launch.program;
}

// The stamps of the files below `root` that the server reads.
std::map<std::string, FileStamp> tree_stamps(const LanguageServer& server,
                                             const std::string& root) {
  std::map<std::string, FileStamp> stamps;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!entry.is_regular_file) return true;
    if (!is_script_file(server, entry) && !is_configuration_file(server, entry.name)) return true;
    struct stat st;
    if (::stat(entry.path.c_str(), &st) != 0) return true;
    stamps[canonical_or_given(entry.path)] =
        FileStamp{static_cast<int64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
  });
  return stamps;
}

// The changes from `before` to `after`, as "workspace/didChangeWatchedFiles" lists them.
json::Value file_events(const std::map<std::string, FileStamp>& before,
                        const std::map<std::string, FileStamp>& after) {
  json::Value changes = json::Value::array();
  auto event = [&](const std::string& path, int type) {
    changes.push_back({{"type", type}, {"uri", file_uri(path)}});
  };
  for (const auto& [path, stamp] : after) {
    auto it = before.find(path);
    if (it == before.end()) {
      event(path, FILE_CREATED);
    } else if (!(it->second == stamp)) {
      event(path, FILE_CHANGED);
    }
  }
  for (const auto& [path, stamp] : before) {
    if (!after.count(path)) event(path, FILE_DELETED);
  }
  return changes;
}

// Makes a kept session know the tree as a new one would.
Result<Done> refresh(WarmSession& warm, const std::string& root, const std::string& query,
                     const std::string& first_file, const ServerLaunch& launch) {
  CallerSession& session = warm.session;
  // A server that ended while it was kept would take the news without a word (its input
  // closed) and fail the query's first request.
  if (!session.client.ended_how(std::chrono::milliseconds(0)).empty()) {
    return Error{"the kept server has ended"};
  }
  session.client.restart_ceiling(launch.ceiling);
  std::map<std::string, FileStamp> now = tree_stamps(session.server, root);
  // Documents stay open, so that the server keeps their projects loaded (closing them all
  // made it load the projects again), unless their files changed: those are closed, and
  // opened again with their new text if the query asks for them.
  for (const std::string& path : session.opened) {
    auto before = warm.stamps.find(path);
    auto after = now.find(path);
    if (before != warm.stamps.end() && after != now.end() && before->second == after->second) {
      session.carried.insert(path);
      continue;
    }
    Result<Done> closed = session.client.notify(
        "textDocument/didClose", {{"textDocument", {{"uri", file_uri(path)}}}});
    if (!closed) return closed;
  }
  session.opened.clear();
  json::Value changes = file_events(warm.stamps, now);
  warm.stamps = std::move(now);
  if (!changes.empty()) {
    Result<Done> told = session.client.notify("workspace/didChangeWatchedFiles",
                                              {{"changes", std::move(changes)}});
    if (!told) return told;
  }
  return open_query_files(session, root, query, first_file);
}

}  // namespace

Result<std::unique_ptr<WarmSession>> take_warm_session(const LanguageServer& server,
                                                       const std::string& root,
                                                       const std::string& query,
                                                       const std::string& first_file,
                                                       const ServerLaunch& launch) {
  std::unique_ptr<WarmSession> kept = warm_store().take(store_key(server, root, launch));
  if (kept) {
    if (Result<Done> ok = refresh(*kept, root, query, first_file, launch); ok) return kept;
    kept.reset();  // a server that failed to take the news is not trusted: a new one
  }
  std::map<std::string, FileStamp> stamps = tree_stamps(server, root);
  Result<CallerSession> session = open_caller_session(server, root, query, first_file, launch, true);
  if (!session) return session.error();
  return std::make_unique<WarmSession>(WarmSession{std::move(*session), std::move(stamps)});
}

void keep_warm_session(const LanguageServer& server, const std::string& root,
                       const ServerLaunch& launch, std::unique_ptr<WarmSession> session) {
  if (!launch.program.empty()) return;  // a scripted server plays its script once
  // What an earlier query left open and this one did not ask for is closed: a kept server
  // holds the documents of its last query only.
  if (!close_carried_documents(session->session)) return;
  // A server that has grown past what a server is given would grow on with each project it
  // loads, until it fails a later query: the next query starts a new one.
  if (group_resident_bytes(session->session.client.child()) > server_memory_mib() << 20) return;
  warm_store().keep({store_key(server, root, launch), std::move(session), Clock::now() + launch.idle});
}

void stop_warm_servers() { stop_all(warm_store().take_all()); }

std::size_t warm_server_count() { return warm_store().count(); }

}  // namespace engine
