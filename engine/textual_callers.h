// The textual mode of the call graph: every reference the server reports, named by the
// declaration around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/typescript_server.h"

namespace engine {

inline constexpr std::string_view CALL_GRAPH_PROVIDER = "ts.lsp.calls.v1";

// The callers of the best-matching workspace symbol, computed through a new server
// session that is ended before this returns. `query` is trimmed and not empty.
Result<CallGraph> lsp_call_graph(const std::string& root, const std::string& query, uint64_t depth,
                                 const ServerLaunch& launch = {});

}  // namespace engine
