// JSON-RPC 2.0 framing of the MCP front: one message per line, parsed and classified, and
// the answer lines (results and errors) written back. A line holds exactly one JSON object;
// batches are not part of the protocol this front speaks.
#pragma once

#include <string>
#include <string_view>

#include "json/json_reader.h"

namespace mcp {

inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
inline constexpr int UNSUPPORTED_PROTOCOL_VERSION = -32022;

// One line from the client, classified.
struct Incoming {
  enum class Kind {
    request,       // has an id: answered exactly once (unless cancelled)
    notification,  // no id: never answered
    response,      // an answer to a request of ours: `id`, and its result in `params`
    invalid,       // not a message: `answer` holds the error line to send
  };
  Kind kind = Kind::invalid;
  std::string id;  // request, response: the id as compact JSON text ("7", "\"a\"")
  std::string method;
  // The params object as the text it came in ("null" when absent), or a response's result:
  // a message waiting for its turn holds its own size, not a tree. params_value() reads it
  // when it is answered.
  json::RawValue params;
  std::string answer;  // invalid: the error line (without "\n")
};

// The params of `message` as a dynamic value: an object, or null when absent.
json::Value params_value(const Incoming& message);

// Parses and classifies one line. Never throws. A line that is not JSON gets PARSE_ERROR,
// one that is JSON but no message INVALID_REQUEST (id null when the id is unusable).
// Params that are present but not an object make a request INVALID_PARAMS.
Incoming read_message(std::string_view line);

// A message refused before it could be answered: its `answer` is the error line with `id`
// (compact JSON text), `code` and `text`.
Incoming invalid_message(std::string_view id, int code, std::string_view text);

// {"jsonrpc":"2.0","id":ID,"result":RESULT}. `id` and `result` are compact JSON texts.
std::string result_line(std::string_view id, std::string_view result);

// {"jsonrpc":"2.0","id":ID,"error":{"code":CODE,"message":MESSAGE[,"data":DATA]}}.
std::string error_line(std::string_view id, int code, std::string_view message,
                       const json::Value& data = nullptr);

}  // namespace mcp
