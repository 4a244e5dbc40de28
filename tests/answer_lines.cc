/*
 * Splices the arguments into fixed JSON text instead of serialising an object, which keeps key
 * order and spacing exact; neither line ends in a line feed.
 */
#include "tests/answer_lines.h"

#include <nlohmann/json.hpp>

namespace test_support {

// `data` goes in unchecked and unescaped: `[]` gives `"data":[],"error":null`.
std::string ok_line(std::string_view data, std::string_view trace_id) {
  return R"({"version":"v0","request_id":"r1","trace_id":")" + std::string(trace_id) +
         R"(","status":"ok","data":)" + std::string(data) +
         R"(,"error":null,"fallback_used":false,"cost":{"duration_ms":1}})";
}

std::string error_line(std::string_view code, std::string_view message, bool retryable,
                       std::string_view node, std::string_view details, std::string_view trace_id) {
  // Only `message` is escaped: `a"b` becomes `"a\"b"`, and dump() throws on invalid UTF-8. `code`,
  // `node` and `trace_id` must hold nothing that needs escaping.
  return R"({"version":"v0","request_id":"r1","trace_id":")" + std::string(trace_id) +
         R"(","status":"error","data":null,"error":{"code":")" + std::string(code) +
         R"(","message":)" + nlohmann::json(std::string(message)).dump() + R"(,"retryable":)" +
         (retryable ? "true" : "false") + R"(,"node":")" + std::string(node) + R"(","details":)" +
         std::string(details) + R"(},"fallback_used":false,"cost":{"duration_ms":0}})";
}

}  // namespace test_support
