// The textual mode of the call graph: every reference the server reports, named by the
// declaration around it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// The callers of the best-matching workspace symbol, each reference the server reports
// named by its enclosing declaration, computed through a new session with `server` that is
// ended before this returns. The graph's provider is the server's textual provider.
// The whole computation, the naming of the callers included, is bounded by the session's
// ceiling `launch.ceiling`: past it, it fails with an "LSP_TIMEOUT: " text
// (ErrorKind::server_timeout). `query` is trimmed and not empty.
Result<CallGraph> lsp_call_graph(const LanguageServer& server, const std::string& root, const std::string& query, uint64_t depth,
                                 const ServerLaunch& launch = {});

}  // namespace engine
