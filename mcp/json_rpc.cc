/*
 * Classifies one line of client text and builds the JSON-RPC answer lines. read_message checks the
 * whole line first, then finds members in its text and turns only small ones into values; params
 * stay text until params_value is called. Every refusal goes through invalid_message, which stores
 * a finished error line. Ids travel as compact JSON text, so the line builders insert them without
 * quoting or escaping.
 */
#include "mcp/json_rpc.h"

#include <optional>

#include "json/json_writer.h"

namespace mcp {

namespace {

// A member's value as a dynamic value, or none when the message has no such member. Only
// members that stay small in any message are read this way.
std::optional<json::Value> member(std::string_view object, std::string_view key) {
  std::optional<std::string_view> text = json::find_member(object, key);
  if (!text) return std::nullopt;
  return json::read_json(*text).value;
}

// MCP ids are strings or integers; null and fractions are refused. Only a string or a
// number is read: an id of another type is refused without becoming a tree.
std::string id_text(std::optional<std::string_view> id) {
  if (!id || id->empty() || !(id->front() == '"' || id->front() == '-' ||
                              (id->front() >= '0' && id->front() <= '9'))) {
    return "null";
  }
  json::Value value = json::read_json(*id).value;
  // 1.5 starts with a digit and passes the test above, but is refused here.
  if (!value.is_string() && !value.is_number_integer()) return "null";
  return json::write_compact(value);
}

// Looking at the first byte is enough because the text comes from a line already checked as JSON.
bool is_string_text(std::optional<std::string_view> text) {
  return text && !text->empty() && text->front() == '"';
}

}  // namespace

json::Value params_value(const Incoming& message) {
  return json::read_json(message.params.text).value;
}

Incoming invalid_message(std::string_view id, int code, std::string_view text) {
  Incoming message;
  message.kind = Incoming::Kind::invalid;
  message.answer = error_line(id, code, text);
  return message;
}

// The line is checked whole without building a tree; members are then found in its text.
Incoming read_message(std::string_view line) {
  json::Reader reader(line);
  json::RawValue value;
  if (!reader.read_raw(value) || !reader.finish()) {
    return invalid_message("null", PARSE_ERROR, "Parse error: " + reader.error().text());
  }
  // The views found below refer to this text, so `value` must stay alive and unchanged while they
  // are in use; whatever the returned message keeps is copied.
  const std::string& text = value.text;
  if (text.front() != '{') {
    return invalid_message("null", INVALID_REQUEST,
                           "Invalid Request: a message is one JSON object");
  }
  std::optional<std::string_view> id = json::find_member(text, "id");
  // Read before the other checks so that their error lines can carry the id: a message with id 5
  // and no "jsonrpc" is refused under id 5.
  const std::string id_or_null = id_text(id);
  std::optional<std::string_view> version = json::find_member(text, "jsonrpc");
  // The string test comes first, so a large array or object in this place is refused without being
  // built.
  if (!is_string_text(version) || member(text, "jsonrpc") != json::Value("2.0")) {
    return invalid_message(id_or_null, INVALID_REQUEST,
                           "Invalid Request: \"jsonrpc\" must be \"2.0\"");
  }
  std::optional<std::string_view> method = json::find_member(text, "method");
  if (!method) {
    std::optional<std::string_view> result = json::find_member(text, "result");
    // Either member makes this a response. Only a result is copied into params; the body of an
    // error is not kept.
    if (result || json::find_member(text, "error")) {
      Incoming response;
      response.kind = Incoming::Kind::response;
      response.id = id_or_null;
      if (result) response.params.text = std::string(*result);
      return response;
    }
    return invalid_message(id_or_null, INVALID_REQUEST, "Invalid Request: no \"method\"");
  }
  if (!is_string_text(method)) {
    return invalid_message(id_or_null, INVALID_REQUEST,
                           "Invalid Request: \"method\" must be a string");
  }
  // A missing id also reads as "null" but means a notification, hence the test of `id` itself.
  // Responses have returned by now, so one with a null id is not refused here.
  if (id && id_or_null == "null") {
    return invalid_message("null", INVALID_REQUEST,
                           "Invalid Request: \"id\" must be a string or an integer");
  }
  Incoming message;
  message.kind = id ? Incoming::Kind::request : Incoming::Kind::notification;
  message.id = id_or_null;
  message.method = json::read_json(*method).value.get<std::string>();
  std::optional<std::string_view> params = json::find_member(text, "params");
  if (params && *params != "null") {
    if (params->front() != '{') {
      // A notification must not be answered, so bad params are dropped and the message is kept
      // instead of becoming an error line.
      if (!id) return message;
      return invalid_message(message.id, INVALID_PARAMS,
                             "Invalid params: \"params\" must be an object");
    }
    message.params.text = std::string(*params);
  }
  return message;
}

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
  // The message is plain text, unlike `id`, and needs escaping: a newline in it becomes \n, which
  // keeps the answer on one line.
  json::append_string(line, message);
  // Null stands for no data, and the member is then left out altogether.
  if (!data.is_null()) {
    line += ",\"data\":";
    json::append_compact(line, data);
  }
  line += "}}";
  return line;
}

}  // namespace mcp
