// Payload conventions shared by every handler: a member counts only with its expected type;
// and the two answers every handler gives for a bad payload or a failed operation. The
// payload is read from its checked JSON text (`RequestEnvelope::payload.text`, or the text of
// a value inside it), one member at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/envelope.h"

namespace adapter {

// The payload member `key` when it is a JSON string, else none (also for a payload that is
// not an object). Of repeated keys the last counts.
std::optional<std::string> payload_string(std::string_view payload, std::string_view key);
// True only when the member `key` is the JSON boolean true.
bool payload_true(std::string_view payload, std::string_view key);
// The member `key` when it is a non-negative JSON integer.
std::optional<uint64_t> payload_unsigned(std::string_view payload, std::string_view key);

// "path" if it is a string, else "project_root" if it is a string, else none.
std::optional<std::string> project_root_from_payload(std::string_view payload);
// The payload's positive integer "limit" capped at 50, else 10.
uint64_t fuzzy_limit(std::string_view payload);

ResponseEnvelope bad_request_error(const RequestEnvelope& request, std::string message);
ResponseEnvelope internal_error(const RequestEnvelope& request, std::string message);

}  // namespace adapter
