/*
 * Sends an action to the adapter inside the process and turns its JSON answer into either data or
 * an error body. make_request fills the envelope, with the payload already written as JSON text;
 * run_request passes it on and sorts the answer by its "status".
 */
#include "mcp/action_call.h"

#include <utility>

#include "json/json_writer.h"
#include "service/request.h"

namespace mcp {

adapter::RequestEnvelope make_request(std::string action, json::Value payload,
                                      const std::string& session_id, uint64_t sequence) {
  adapter::RequestEnvelope request;
  request.version = std::string(adapter::PROTOCOL_VERSION);
  // Sequence 7 gives "mcp-7", so ids differ only as long as the caller's numbers do.
  request.request_id = "mcp-" + std::to_string(sequence);
  request.trace_id = session_id;
  request.session_id = session_id;
  request.source = "vorn_mcp";
  request.target = "vorn_adapter";
  request.action = std::move(action);
  request.payload = json::raw_value(payload);
  return request;
}

ActionAnswer run_request(adapter::RequestEnvelope request) {
  // The encoded answer line is the contract every front shares; reading it back keeps this
  // front independent of how the adapter holds an answer internally.
  json::Parsed parsed = json::read_json(adapter::answer_request(request));
  ActionAnswer answer;
  if (parsed.ok() && parsed.value.is_object()) {
    json::Value& envelope = parsed.value;
    // The default "" makes an answer without a status count as a failure.
    answer.ok = envelope.value("status", "") == "ok";
    if (answer.ok) {
      answer.data = std::move(envelope["data"]);
      return answer;
    }
    // Indexing adds a null member when "error" is missing; that is not an object, so control falls
    // through to the body built below.
    if (envelope["error"].is_object()) {
      answer.error = std::move(envelope["error"]);
      return answer;
    }
  }
  answer.ok = false;
  answer.error = json::Value::object({{"code", "COMMON_INTERNAL"},
                                      {"message", "unreadable answer from the dispatcher"},
                                      {"retryable", true},
                                      {"node", "Adapter"},
                                      {"details", json::Value::object()}});
  return answer;
}

}  // namespace mcp
