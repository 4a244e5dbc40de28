// Payload conventions shared by every handler: a member counts only with its expected type;
// and the two answers every handler gives for a bad payload or a failed operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/envelope.h"

namespace adapter {

// The payload member `key` when it is a JSON string, else nullptr (also for a payload that
// is not an object).
const std::string* payload_string(const json::Value& payload, std::string_view key);
// True only when the member `key` is the JSON boolean true.
bool payload_true(const json::Value& payload, std::string_view key);
// The member `key` when it is a non-negative JSON integer.
std::optional<uint64_t> payload_unsigned(const json::Value& payload, std::string_view key);

// "path" if it is a string, else "project_root" if it is a string, else none.
std::optional<std::string> project_root_from_payload(const json::Value& payload);
// The payload's positive integer "limit" capped at 50, else 10.
uint64_t fuzzy_limit(const json::Value& payload);

ResponseEnvelope bad_request_error(const RequestEnvelope& request, std::string message);
ResponseEnvelope internal_error(const RequestEnvelope& request, std::string message);

}  // namespace adapter
