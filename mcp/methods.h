// The MCP methods this front answers: "initialize" (protocol versions 2024-11-05 to
// 2025-11-25; results before 2025-06-18 carry no structured content), "server/discover"
// (2026-07-28), "ping", "tools/list" and "tools/call"; and the front's one request to the
// client, "roots/list", when it has no root of its own.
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
// action runs (and, without a root yet, until the root is known).
std::optional<std::string> answer_message(Session& session, const Incoming& message);

// What a notification makes this front send: after "notifications/initialized", the
// "roots/list" request when the session is to take its root from the client's roots.
std::optional<std::string> notification_reply(Session& session, const Incoming& message);

// Takes the client's answer to "roots/list": its first root becomes the session's root
// (the fallback root when there is none, or it is no directory). Other responses are
// ignored.
void take_response(Session& session, const Incoming& message);

}  // namespace mcp
