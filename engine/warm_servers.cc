#include "engine/warm_servers.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/computation_gate.h"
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
  Clock::time_point last_used;
};

// The kept servers, least recently used first. One mutex guards the list; servers are
// stopped outside it.
struct WarmStore {
  std::mutex mutex;
  std::vector<KeptServer> kept;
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
  session.client.restart_ceiling(launch.ceiling);
  for (const std::string& path : session.opened) {
    Result<Done> closed = session.client.notify(
        "textDocument/didClose", {{"textDocument", {{"uri", file_uri(path)}}}});
    if (!closed) return closed;
  }
  session.opened.clear();
  std::map<std::string, FileStamp> now = tree_stamps(session.server, root);
  json::Value changes = file_events(warm.stamps, now);
  warm.stamps = std::move(now);
  if (!changes.empty()) {
    Result<Done> told = session.client.notify("workspace/didChangeWatchedFiles",
                                              {{"changes", std::move(changes)}});
    if (!told) return told;
  }
  return open_query_files(session, root, query, first_file);
}

// Stops the servers in `gone` (their destructors end them), outside the store's lock.
void stop_all(std::vector<KeptServer> gone) { gone.clear(); }

}  // namespace

Result<std::unique_ptr<WarmSession>> take_warm_session(const LanguageServer& server,
                                                       const std::string& root,
                                                       const std::string& query,
                                                       const std::string& first_file,
                                                       const ServerLaunch& launch) {
  std::string key = store_key(server, root, launch);
  std::unique_ptr<WarmSession> kept;
  std::vector<KeptServer> expired;
  {
    std::lock_guard<std::mutex> lock(warm_store().mutex);
    std::vector<KeptServer>& list = warm_store().kept;
    Clock::time_point now = Clock::now();
    for (auto it = list.begin(); it != list.end();) {
      if (!kept && it->key == key) {
        kept = std::move(it->session);
        it = list.erase(it);
      } else if (now - it->last_used > WARM_SERVER_IDLE) {
        expired.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  stop_all(std::move(expired));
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
  std::vector<KeptServer> gone;
  {
    std::lock_guard<std::mutex> lock(warm_store().mutex);
    std::vector<KeptServer>& list = warm_store().kept;
    list.push_back({store_key(server, root, launch), std::move(session), Clock::now()});
    std::size_t bound = std::min<std::size_t>(WARM_SERVERS_MAX, concurrent_computation_limit());
    while (list.size() > bound) {
      gone.push_back(std::move(list.front()));
      list.erase(list.begin());
    }
  }
  stop_all(std::move(gone));
}

void stop_warm_servers() {
  std::vector<KeptServer> gone;
  {
    std::lock_guard<std::mutex> lock(warm_store().mutex);
    gone = std::move(warm_store().kept);
    warm_store().kept.clear();
  }
  stop_all(std::move(gone));
}

}  // namespace engine
