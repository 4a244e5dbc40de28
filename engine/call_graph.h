// The call-graph query behind call_graph(): the project fingerprint that guards cached
// graphs, the ranking of workspace symbols and the uncached computation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/typescript_server.h"

namespace engine {

inline constexpr std::string_view CALL_GRAPH_PROVIDER = "ts.lsp.calls.v1";

// A value that changes when a script file (extension ts, tsx, js or jsx) below `root`
// changes its size or modification time, appears or disappears. Only comparable within
// one process. Walks the whole tree.
unsigned __int128 project_fingerprint(const std::string& root);

// How well a workspace symbol `name` fits `query`: 20000 for equal lower-cased texts,
// 10000 for a prefix, 1000 for containment, each less the difference of the byte lengths;
// 0 when there is no match.
int32_t match_score(std::string_view name, std::string_view query);

// The callers of the best-matching workspace symbol, computed through a new server
// session that is ended before this returns. `query` is trimmed and not empty.
Result<CallGraph> lsp_call_graph(const std::string& root, const std::string& query, uint64_t depth,
                                 const ServerLaunch& launch = {});

// call_graph() with the server that `launch` describes.
Result<CallGraph> call_graph_with(const std::string& root, const std::string& symbol,
                                  uint64_t depth, const ServerLaunch& launch);

}  // namespace engine
