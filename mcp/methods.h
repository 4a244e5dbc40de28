// The MCP methods this front answers: "initialize" (protocol versions 2025-06-18 and
// 2025-11-25), "server/discover" (2026-07-28), "ping", "tools/list" and "tools/call".
// Requests that carry the 2026-07-28 version in their "_meta" get that revision's result
// members ("resultType", the server's identity, cache hints on lists).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_rpc.h"
#include "mcp/session.h"

namespace mcp {

inline constexpr std::string_view SERVER_NAME = "vorn_mcp";
inline constexpr std::string_view SERVER_VERSION = "0.1.0";

// The answer line to one message, or none (notifications, responses). Blocks while a tool's
// action runs.
std::optional<std::string> answer_message(Session& session, const Incoming& message);

}  // namespace mcp
