// The call-hierarchy mode of the call graph: the server itself says who calls, level by
// level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// A call-hierarchy query follows callers at most this many levels and keeps at most this
// many edges; `truncated` says when either bound cut off callers that exist.
inline constexpr uint64_t CALL_HIERARCHY_MAX_LEVELS = 8;
inline constexpr std::size_t CALL_HIERARCHY_MAX_EDGES = 10000;

// The callers through the server's call hierarchy, breadth first: "prepareCallHierarchy"
// at the name of the best-matching workspace symbol, then "incomingCalls" for it and for
// each caller found, up to `depth` levels (0 counts as 1, at most
// CALL_HIERARCHY_MAX_LEVELS); an item met again is not asked about again. One edge per call
// site; a call at the top level of a file has the caller "<module>". Fails with
// NO_CALL_HIERARCHY_TEXT when the server does not offer call hierarchy. The session is
// ended before this returns; its provider is the server's hierarchy provider. `query` is
// trimmed and not empty.
Result<CallGraph> lsp_call_hierarchy(const LanguageServer& server, const std::string& root, const std::string& query,
                                     uint64_t depth, const ServerLaunch& launch = {});

}  // namespace engine
