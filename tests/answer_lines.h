// The exact answer lines the service writes, for tests that compare whole lines: request id
// "r1", the given trace id, and the fixed "fallback_used" and "cost" of each status.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

// An "ok" answer whose "data" is the JSON text `data`.
std::string ok_line(std::string_view data, std::string_view trace_id = "t1");

// An "error" answer; `message` is written as a JSON string, `details` is JSON text.
std::string error_line(std::string_view code, std::string_view message, bool retryable,
                       std::string_view node, std::string_view details,
                       std::string_view trace_id = "t1");

}  // namespace test_support
