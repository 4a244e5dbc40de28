// The MCP front's one way into the service: an action sent in process through the adapter's
// request path (version gate, dispatcher, envelope encoding), exactly as a TCP client's
// envelope line would be answered. No port is opened.
#pragma once

#include <cstdint>
#include <string>

#include "json/json_reader.h"
#include "service/envelope.h"

namespace mcp {

// The answer of one action, taken from its response envelope.
struct ActionAnswer {
  bool ok = false;
  json::Value data;   // success: the envelope's "data"
  json::Value error;  // failure: the error body {"code","message","retryable","node","details"}
};

// The envelope this front sends: version "v0", the action and payload, the front's session
// (which also names the source), and a request id made from `sequence`.
adapter::RequestEnvelope make_request(std::string action, json::Value payload,
                                      const std::string& session_id, uint64_t sequence);

// Runs the request through the adapter and reads its answer line back. Blocks while the
// action runs. Never fails: an answer that cannot be read (none can) becomes a
// "COMMON_INTERNAL" error body.
ActionAnswer run_request(adapter::RequestEnvelope request);

}  // namespace mcp
