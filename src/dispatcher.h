// The action dispatcher: routes a decoded "v0" request to its handler, enforces the
// preconditions in their fixed order and wraps every outcome in a response envelope.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/envelope.h"

namespace adapter {

// Never fails: every outcome, an unknown action included, is an envelope. Blocks while the
// handler's engine operation runs.
ResponseEnvelope dispatch_action(RequestEnvelope request);

// True when the action's handler may walk a tree, read files or start a process; the
// connection runs such requests on the blocking pool instead of an I/O worker.
bool action_blocks(std::string_view action);

// The payload member `key` when it is a JSON string, else nullptr (also for a payload that
// is not an object).
const std::string* payload_string(const json::Value& payload, std::string_view key);
// True only when the member `key` is the JSON boolean true.
bool payload_true(const json::Value& payload, std::string_view key);
// The member `key` when it is a non-negative JSON integer.
std::optional<uint64_t> payload_unsigned(const json::Value& payload, std::string_view key);

// "path" if it is a string, else "project_root" if it is a string, else none.
std::optional<std::string> project_root_from_payload(const json::Value& payload);
// The payload's root, else the root bound to the request's context key, else none.
std::optional<std::string> resolve_project_root(const RequestEnvelope& request);
// The payload's positive integer "limit" capped at 50, else 10.
uint64_t fuzzy_limit(const json::Value& payload);

ResponseEnvelope bad_request_error(const RequestEnvelope& request, std::string message);
ResponseEnvelope internal_error(const RequestEnvelope& request, std::string message);

// The warmup precondition, then the project precondition of a request: the resolved root,
// or the answer that refuses the request (named with the request's own action).
std::variant<std::string, ResponseEnvelope> warmed_up_project_root(const RequestEnvelope& request);

}  // namespace adapter
