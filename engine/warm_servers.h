// Language servers kept running between call-hierarchy queries: one per (root, language,
// program), told about the files that changed since its last query.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "engine/caller_session.h"

namespace engine {

// At most this many idle servers are kept; past it the least recently used is stopped. They
// count toward the bound of concurrent computations too: kept servers and the servers of
// running computations together stay within it.
inline constexpr std::size_t WARM_SERVERS_MAX = 3;

// The size and modification time of a file the server reads.
struct FileStamp {
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// A session kept between queries, with the stamps of the tree it last saw.
struct WarmSession {
  CallerSession session;
  std::map<std::string, FileStamp> stamps;  // script and configuration files below the root
};

// A session for a query on `root`: a kept one when there is one, made to know the tree as
// a new one would (the documents whose files changed closed, the others carried over until
// the query opens them or is kept again, the files changed since it last saw the tree
// reported through "workspace/didChangeWatchedFiles", then the files for `query` opened as
// open_caller_session() opens them); else a new one from open_caller_session(). Failures
// as open_caller_session() gives them. Safe from any thread; a session is used by one
// thread at a time (taken out of the store while it is in use).
Result<std::unique_ptr<WarmSession>> take_warm_session(const LanguageServer& server,
                                                       const std::string& root,
                                                       const std::string& query,
                                                       const std::string& first_file,
                                                       const ServerLaunch& launch);

// Keeps `session`, which answered its query without a failure, for the next query on `root`,
// for at most `launch.idle`: a server idle that long is stopped then, by a thread of the
// store's own. Only a server of the descriptor's own program is kept (`launch.program`
// empty: not a scripted one), and only while its processes' resident memory is within
// server_memory_mib(). Stops the least recently used kept servers past the bounds.
void keep_warm_session(const LanguageServer& server, const std::string& root,
                       const ServerLaunch& launch, std::unique_ptr<WarmSession> session);

// Stops every kept server and waits for them; for tests, and for a tree that must be seen
// by a new server.
void stop_warm_servers();

// How many servers are kept right now.
std::size_t warm_server_count();

}  // namespace engine
