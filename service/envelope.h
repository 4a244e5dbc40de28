// The wire protocol: request and response envelopes, their builders, the encoder, the
// decoder and the catalogue of error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "json/json_reader.h"

namespace adapter {

inline constexpr std::string_view PROTOCOL_VERSION = "v0";

struct RequestEnvelope {
  std::string version;
  std::string request_id;
  std::string trace_id;
  std::optional<std::string> session_id;
  std::string source;
  std::string target;
  std::string action;
  // Kept as their checked text: read the payload's members with the helpers of payload.h.
  json::RawValue payload;
  std::optional<json::RawValue> meta;
};

struct ErrorBody {
  std::string code;
  std::string message;
  bool retryable = false;
  std::string node;
  json::Value details = json::Value::object();
};

struct ResponseEnvelope {
  std::string version;
  std::string request_id;
  std::string trace_id;
  std::string status;
  json::Value data;  // null on error
  // When set, the compact JSON text written in place of `data`, in pieces written one after
  // the other (large results are written straight from their records instead of through a
  // dynamic value, and a map file by file as it is scanned).
  std::optional<std::vector<std::string>> encoded_data;
  std::optional<ErrorBody> error;
  bool fallback_used = false;
  uint64_t duration_ms = 0;  // "cost": {"duration_ms": ...}
};

// One row of the error-code catalogue: "retryable" and "node" are fixed per code.
struct ErrorCode {
  std::string_view code;
  bool retryable;
  std::string_view node;
};

inline constexpr ErrorCode COMMON_BAD_REQUEST{"COMMON_BAD_REQUEST", false, "Adapter"};
inline constexpr ErrorCode COMMON_PRECONDITION_REQUIRED{"COMMON_PRECONDITION_REQUIRED", false,
                                                        "Adapter"};
inline constexpr ErrorCode COMMON_INTERNAL{"COMMON_INTERNAL", true, "Adapter"};
inline constexpr ErrorCode ADAPTER_ROUTE_FAILED{"ADAPTER_ROUTE_FAILED", true, "Adapter"};
inline constexpr ErrorCode VORN_SYMBOL_NOT_FOUND{"VORN_SYMBOL_NOT_FOUND", false, "Analyze"};
inline constexpr ErrorCode VORN_LSP_TIMEOUT{"VORN_LSP_TIMEOUT", true, "Analyze"};
inline constexpr ErrorCode VORN_LSP_UNAVAILABLE{"VORN_LSP_UNAVAILABLE", true, "Analyze"};
inline constexpr ErrorCode PATCHLET_SEARCH_MISS{"PATCHLET_SEARCH_MISS", false, "Execute"};
inline constexpr ErrorCode PATCHLET_APPLY_FAILED{"PATCHLET_APPLY_FAILED", true, "Execute"};
inline constexpr ErrorCode PATCHLET_CONFLICT{"PATCHLET_CONFLICT", false, "Execute"};

// A success answer: the request's ids, "status" "ok", the data, cost {"duration_ms":1}.
ResponseEnvelope ok_envelope(const RequestEnvelope& request, json::Value data);

// A success answer whose data is already compact JSON text (keys sorted, as a dynamic
// value would write them).
ResponseEnvelope ok_envelope_encoded(const RequestEnvelope& request, std::string data_json);
// The same with the text in pieces: their concatenation is the data's text.
ResponseEnvelope ok_envelope_encoded(const RequestEnvelope& request,
                                     std::vector<std::string> data_json_pieces);

// An error answer: the request's ids, "status" "error", data null, cost {"duration_ms":0}.
ResponseEnvelope error_envelope(const RequestEnvelope& request, std::string code,
                                std::string message, bool retryable, std::string node,
                                json::Value details);
// The same with the code's fixed "retryable" and "node".
ResponseEnvelope error_envelope(const RequestEnvelope& request, const ErrorCode& code,
                                std::string message,
                                json::Value details = json::Value::object());

// The answer to a line that could not be decoded: ids "unknown", the decoder's message.
ResponseEnvelope invalid_json_envelope(std::string_view decode_message);

// The compact JSON line of an envelope, without the line feed. Members in declaration
// order; dynamic values with sorted keys. Contains no line feed.
std::string encode_envelope(const ResponseEnvelope& envelope);
// The same line appended to `out`.
void append_envelope(std::string& out, const ResponseEnvelope& envelope);

// An answer line in parts written one after the other: the envelope's members before its
// data, the pieces of the data's text when it was given encoded (moved, not copied), and
// the rest. head + data... + tail is encode_envelope's line.
struct AnswerLine {
  std::string head;
  std::vector<std::string> data;
  std::string tail;
};
// The bytes of the line, without its line feed.
std::size_t answer_line_bytes(const AnswerLine& line);
// The bytes of the data's pieces.
std::size_t pieces_bytes(const std::vector<std::string>& pieces);
// The line as one text, without its line feed.
std::string joined_line(AnswerLine line);
AnswerLine encode_envelope_parts(ResponseEnvelope envelope);

// Decodes one line (object or nine-element list form). The error text is the full
// message, position suffix included, e.g. "missing field `version` at line 1 column 2".
engine::Result<RequestEnvelope> decode_envelope(std::string_view line);

}  // namespace adapter
