// The call-graph query behind call_graph(): the project fingerprint that guards cached
// graphs, the ranking of workspace symbols and the uncached computation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/tree_walk.h"
#include "engine/typescript_server.h"

namespace engine {

inline constexpr std::string_view CALL_GRAPH_PROVIDER = "ts.lsp.calls.v1";
inline constexpr std::string_view CALL_HIERARCHY_PROVIDER = "ts.lsp.callhierarchy.v1";
// A call-hierarchy query follows callers at most this many levels and keeps at most this
// many edges; `truncated` says when either bound cut off callers that exist.
inline constexpr uint64_t CALL_HIERARCHY_MAX_LEVELS = 8;
inline constexpr std::size_t CALL_HIERARCHY_MAX_EDGES = 10000;

// Before it asks for symbols, a computation opens the script files below the root (outside
// node_modules folders) whose text contains the query, lower-cased as match_score does, in
// walk order: at most this many files and this many bytes of text. Files past either bound
// are not opened; when none matches, the first script file is opened instead.
inline constexpr std::size_t MATCHING_FILES_MAX_COUNT = 5000;
inline constexpr uint64_t MATCHING_FILES_MAX_BYTES = uint64_t{256} << 20;

// True for a regular file (links followed) with the extension ts, tsx, js or jsx.
bool is_script_file(const WalkEntry& entry);

// The script file to open first so that the server builds a project: the first one found
// outside any node_modules folder, else the first one found; none when there is none.
std::optional<std::string> first_script_file(const std::string& root);

// Calls `visit` with the path (below `root`, as walked) and the text of each file that a
// computation for the trimmed `query` opens, in walk order, within the bounds above; stops
// when `visit` returns false.
void for_each_matching_file(
    const std::string& root, const std::string& query,
    const std::function<bool(const std::string& path, std::string_view text)>& visit);

// A value that changes when a script file (extension ts, tsx, js or jsx) or a project
// configuration (tsconfig.json, jsconfig.json, tsconfig.*.json) below `root` changes its
// size or modification time, appears or disappears. Only comparable within one process.
// Walks the whole tree.
unsigned __int128 project_fingerprint(const std::string& root);

// How well a workspace symbol `name` fits `query`: 20000 for equal lower-cased texts,
// 10000 for a prefix, 1000 for containment, each less the difference of the byte lengths;
// 0 when there is no match.
int32_t match_score(std::string_view name, std::string_view query);

// The callers of the best-matching workspace symbol, computed through a new server
// session that is ended before this returns. `query` is trimmed and not empty.
Result<CallGraph> lsp_call_graph(const std::string& root, const std::string& query, uint64_t depth,
                                 const ServerLaunch& launch = {});

// How many uncached computations run at once: half the cores this process may run on,
// at least 1 and at most 8. Further ones wait their turn, and wait for a computation of
// the same query to end, then look in the cache again.
unsigned concurrent_computation_limit();

// The callers through the server's call hierarchy, breadth first: "prepareCallHierarchy"
// at the name of the best-matching workspace symbol, then "incomingCalls" for it and for
// each caller found, up to `depth` levels (0 counts as 1, at most
// CALL_HIERARCHY_MAX_LEVELS); an item met again is not asked about again. One edge per call
// site; a call at the top level of a file has the caller "<module>". Fails with
// NO_CALL_HIERARCHY_TEXT when the server does not offer call hierarchy.
Result<CallGraph> lsp_call_hierarchy(const std::string& root, const std::string& query,
                                     uint64_t depth, const ServerLaunch& launch = {});

// call_graph() with the server that `launch` describes.
Result<CallGraph> call_graph_with(const std::string& root, const std::string& symbol,
                                  uint64_t depth, const ServerLaunch& launch,
                                  CallGraphMode mode = CallGraphMode::textual);

}  // namespace engine
