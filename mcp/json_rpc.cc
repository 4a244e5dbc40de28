/*
 * Turns one line of text into a classified message and builds the answer lines. read_message
 * checks from the outside in: JSON, object, version, method, id, params; the first failure ends in
 * invalid_message, which stores a finished error_line. Line builders join ready JSON texts by
 * hand, so an id passes from request to answer as the text made here.
 */
#include "mcp/json_rpc.h"

#include "json/json_writer.h"

namespace mcp {

namespace {

// MCP ids are strings or integers; null and fractions are refused.
bool usable_id(const json::Value& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

Incoming invalid_message(std::string_view id, int code, std::string_view text) {
  Incoming message;
  message.kind = Incoming::Kind::invalid;
  message.answer = error_line(id, code, text);
  return message;
}

Incoming read_message(std::string_view line) {
  json::Parsed parsed = json::read_json(line);
  if (!parsed.ok())
    return invalid_message("null", PARSE_ERROR, "Parse error: " + parsed.error->text());
  const json::Value& value = parsed.value;
  if (!value.is_object()) {
    return invalid_message("null", INVALID_REQUEST,
                           "Invalid Request: a message is one JSON object");
  }
  auto id = value.find("id");
  const bool has_id = id != value.end();
  // Worked out before the other checks so that their errors can carry the id. An absent or
  // unusable id, such as 1.5, becomes the text null.
  const std::string id_text = has_id && usable_id(*id) ? json::write_compact(*id) : "null";
  auto version = value.find("jsonrpc");
  if (version == value.end() || *version != "2.0") {
    return invalid_message(id_text, INVALID_REQUEST,
                           "Invalid Request: \"jsonrpc\" must be \"2.0\"");
  }
  auto method = value.find("method");
  if (method == value.end()) {
    // With no method, a result or error member marks an answer from the client, which must not be
    // answered with an error.
    if (value.contains("result") || value.contains("error")) {
      Incoming response;
      response.kind = Incoming::Kind::response;
      return response;
    }
    return invalid_message(id_text, INVALID_REQUEST, "Invalid Request: no \"method\"");
  }
  if (!method->is_string()) {
    return invalid_message(id_text, INVALID_REQUEST,
                           "Invalid Request: \"method\" must be a string");
  }
  if (has_id && !usable_id(*id)) {
    return invalid_message("null", INVALID_REQUEST,
                           "Invalid Request: \"id\" must be a string or an integer");
  }
  Incoming message;
  message.kind = has_id ? Incoming::Kind::request : Incoming::Kind::notification;
  message.id = id_text;
  message.method = method->get<std::string>();
  auto params = value.find("params");
  // A null "params" counts as absent and leaves message.params null.
  if (params != value.end() && !params->is_null()) {
    if (!params->is_object()) {
      // A notification gets no answer, not even an error, so bad params are dropped and it keeps
      // its kind.
      if (!has_id) return message;
      return invalid_message(message.id, INVALID_PARAMS,
                             "Invalid params: \"params\" must be an object");
    }
    message.params = *params;
  }
  return message;
}

// Both texts are copied in unescaped; the caller must pass complete JSON without line breaks, or
// the answer would no longer be one line.
std::string result_line(std::string_view id, std::string_view result) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += id;
  line += ",\"result\":";
  line += result;
  line += '}';
  return line;
}

std::string error_line(std::string_view id, int code, std::string_view message,
                       const json::Value& data) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":";
  line += id;
  line += ",\"error\":{\"code\":";
  line += std::to_string(code);
  line += ",\"message\":";
  // The message is plain text and is escaped here: a line break in it becomes \n and cannot split
  // the answer line.
  json::append_string(line, message);
  // Null stands for no data, so the member is left out rather than written as null.
  if (!data.is_null()) {
    line += ",\"data\":";
    json::append_compact(line, data);
  }
  line += "}}";
  return line;
}

}  // namespace mcp
