/*
 * Builds response envelopes and converts between envelopes and JSON text. The error helpers all
 * end in the overload that takes separate fields, which copies the request's ids so that the
 * client can match the answer to its request. decode_envelope produces the request that handlers
 * receive, and encode_envelope turns their answer back into one compact JSON object.
 */
#include "src/envelope.h"

#include "json/json_writer.h"
#include "src/dispatcher.h"

namespace adapter {

// Sets no error body, which encode_envelope then writes as "error":null.
ResponseEnvelope ok_envelope(const RequestEnvelope& request, json::Value data) {
  ResponseEnvelope envelope;
  envelope.version = PROTOCOL_VERSION;
  envelope.request_id = request.request_id;
  envelope.trace_id = request.trace_id;
  envelope.status = "ok";
  envelope.data = std::move(data);
  // The duration is a constant, 1 for success and 0 for errors, not a measured time.
  envelope.cost = json::Value::object({{"duration_ms", 1}});
  return envelope;
}

ResponseEnvelope error_envelope(const RequestEnvelope& request, std::string code,
                                std::string message, bool retryable, std::string node,
                                json::Value details) {
  ResponseEnvelope envelope;
  envelope.version = PROTOCOL_VERSION;
  envelope.request_id = request.request_id;
  envelope.trace_id = request.trace_id;
  envelope.status = "error";
  envelope.error =
      ErrorBody{std::move(code), std::move(message), retryable, std::move(node), std::move(details)};
  envelope.cost = json::Value::object({{"duration_ms", 0}});
  return envelope;
}

// Unpacks a predefined code into owned strings and forwards it, so the retryable flag and node
// come from the code's definition rather than from the caller.
ResponseEnvelope error_envelope(const RequestEnvelope& request, const ErrorCode& code,
                                std::string message, json::Value details) {
  return error_envelope(request, std::string(code.code), std::move(message), code.retryable,
                        std::string(code.node), std::move(details));
}

// There is no decoded request to take ids from, so a stand-alone one with both ids set to
// "unknown" feeds the usual error path.
ResponseEnvelope invalid_json_envelope(std::string_view decode_message) {
  RequestEnvelope unknown;
  unknown.request_id = "unknown";
  unknown.trace_id = "unknown";
  return error_envelope(unknown, COMMON_BAD_REQUEST,
                        "invalid json request: " + std::string(decode_message));
}

// Writes the members by hand, so their order is fixed by the order of these statements. "data",
// "error" and "cost" are present in success and error answers alike. No newline is added at the
// end.
std::string encode_envelope(const ResponseEnvelope& e) {
  std::string out;
  // Only a starting capacity; the string grows for longer answers.
  out.reserve(128);
  // Names are written without escaping, so pass only literals that need none; values go through
  // append_string or append_compact.
  auto key = [&out](std::string_view name) {
    out += '"';
    out += name;
    out += "\":";
  };
  out += '{';
  key("version");
  json::append_string(out, e.version);
  out += ',';
  key("request_id");
  json::append_string(out, e.request_id);
  out += ',';
  key("trace_id");
  json::append_string(out, e.trace_id);
  out += ',';
  key("status");
  json::append_string(out, e.status);
  out += ',';
  key("data");
  json::append_compact(out, e.data);
  out += ',';
  key("error");
  if (e.error) {
    out += '{';
    key("code");
    json::append_string(out, e.error->code);
    out += ',';
    key("message");
    json::append_string(out, e.error->message);
    out += ',';
    key("retryable");
    out += e.error->retryable ? "true" : "false";
    out += ',';
    key("node");
    json::append_string(out, e.error->node);
    out += ',';
    key("details");
    json::append_compact(out, e.error->details);
    out += '}';
  } else {
    out += "null";
  }
  out += ',';
  key("fallback_used");
  out += e.fallback_used ? "true" : "false";
  out += ',';
  key("cost");
  json::append_compact(out, e.cost);
  out += '}';
  return out;
}

engine::Result<RequestEnvelope> decode_envelope(std::string_view line) {
  // Placeholder until the exact decoder lands.
  json::Parsed parsed = json::read_json(line);
  if (!parsed.ok()) return engine::Error{parsed.error->text()};
  const json::Value& v = parsed.value;
  // Valid JSON that is not an object, such as [1], is refused with this fixed position.
  if (!v.is_object()) return engine::Error{"invalid type at line 1 column 1"};
  RequestEnvelope r;
  // A missing or non-string member reads as an empty string instead of failing the decode:
  // "version":1 gives an empty version.
  auto text = [&v](const char* k) { return v.contains(k) && v[k].is_string() ? v[k].get<std::string>() : std::string(); };
  r.version = text("version");
  r.request_id = text("request_id");
  r.trace_id = text("trace_id");
  // Assigned only when a string is present, so a missing session_id keeps the field's default
  // instead of becoming an explicit empty string.
  if (v.contains("session_id") && v["session_id"].is_string()) r.session_id = text("session_id");
  r.source = text("source");
  r.target = text("target");
  r.action = text("action");
  // Taken over with whatever JSON type it has; the payload readers check for an object themselves.
  if (v.contains("payload")) r.payload = v["payload"];
  return r;
}

ResponseEnvelope check_version_and_dispatch(RequestEnvelope request) {
  if (request.version != PROTOCOL_VERSION) {
    return error_envelope(request, COMMON_BAD_REQUEST, "unsupported version: " + request.version,
                          json::Value::object({{"supported_version", PROTOCOL_VERSION}}));
  }
  return dispatch_action(std::move(request));
}

}  // namespace adapter
