/*
 * Builds response envelopes, writes them as JSON by hand in a fixed member order, and decodes
 * request lines. Response data travels either as a JSON value or as text pieces already encoded,
 * and the pieces win when they are set. Both encoders share append_head and append_tail around the
 * data, so the one-string form and the split form hold the same bytes. Decoding makes one pass
 * with a json::Reader: each step returns false once the reader has failed, and decode_envelope
 * turns the reader's error into the result.
 */
#include "service/envelope.h"

#include <charconv>

#include "json/json_writer.h"

namespace adapter {

ResponseEnvelope ok_envelope(const RequestEnvelope& request, json::Value data) {
  ResponseEnvelope envelope;
  envelope.version = PROTOCOL_VERSION;
  envelope.request_id = request.request_id;
  envelope.trace_id = request.trace_id;
  envelope.status = "ok";
  envelope.data = std::move(data);
  // A constant, not a measurement; error envelopes carry 0. The error member is left unset, which
  // append_tail writes as null.
  envelope.duration_ms = 1;
  return envelope;
}

ResponseEnvelope ok_envelope_encoded(const RequestEnvelope& request, std::string data_json) {
  std::vector<std::string> pieces;
  pieces.push_back(std::move(data_json));
  return ok_envelope_encoded(request, std::move(pieces));
}

ResponseEnvelope ok_envelope_encoded(const RequestEnvelope& request,
                                     std::vector<std::string> data_json_pieces) {
  // The null is a placeholder that is not written, because the encoders look at encoded_data
  // first. The pieces go out unchecked, so joined together they must form exactly one JSON value.
  ResponseEnvelope envelope = ok_envelope(request, nullptr);
  envelope.encoded_data = std::move(data_json_pieces);
  return envelope;
}

std::size_t pieces_bytes(const std::vector<std::string>& pieces) {
  std::size_t bytes = 0;
  for (const std::string& piece : pieces) bytes += piece.size();
  return bytes;
}

std::size_t answer_line_bytes(const AnswerLine& line) {
  return line.head.size() + pieces_bytes(line.data) + line.tail.size();
}

std::string joined_line(AnswerLine line) {
  // Reserving the full length first lets the pieces be appended without growing the string again.
  line.head.reserve(answer_line_bytes(line));
  for (const std::string& piece : line.data) line.head += piece;
  line.head += line.tail;
  // A member of a local object is not moved implicitly on return, so without std::move the whole
  // line would be copied.
  return std::move(line.head);
}

ResponseEnvelope error_envelope(const RequestEnvelope& request, std::string code,
                                std::string message, bool retryable, std::string node,
                                json::Value details) {
  ResponseEnvelope envelope;
  envelope.version = PROTOCOL_VERSION;
  envelope.request_id = request.request_id;
  envelope.trace_id = request.trace_id;
  envelope.status = "error";
  envelope.error = ErrorBody{std::move(code), std::move(message), retryable, std::move(node),
                             std::move(details)};
  envelope.duration_ms = 0;
  return envelope;
}

// Takes the retryable flag and the node from the code's own entry, so they stay the same wherever
// that code is used.
ResponseEnvelope error_envelope(const RequestEnvelope& request, const ErrorCode& code,
                                std::string message, json::Value details) {
  return error_envelope(request, std::string(code.code), std::move(message), code.retryable,
                        std::string(code.node), std::move(details));
}

ResponseEnvelope invalid_json_envelope(std::string_view decode_message) {
  // Nothing of the line was decoded, so there are no ids to echo, even if the broken text
  // contained some.
  RequestEnvelope unknown;
  unknown.request_id = "unknown";
  unknown.trace_id = "unknown";
  return error_envelope(unknown, COMMON_BAD_REQUEST,
                        "invalid json request: " + std::string(decode_message));
}

namespace {

// `"name":`, after a comma unless it opens its object.
void append_key(std::string& out, std::string_view name) {
  // Needs a non-empty string, since back() reads the last character. After `{` the name follows
  // directly; after `{"code":"X"` a comma comes first. The name is written without escaping and
  // must need none.
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void append_text(std::string& out, std::string_view name, std::string_view text) {
  append_key(out, name);
  json::append_string(out, text);
}

void append_flag(std::string& out, std::string_view name, bool flag) {
  append_key(out, name);
  out += flag ? "true" : "false";
}

void append_value(std::string& out, std::string_view name, const json::Value& value) {
  append_key(out, name);
  json::append_compact(out, value);
}

void append_error_body(std::string& out, const ErrorBody& error) {
  out += '{';
  append_text(out, "code", error.code);
  append_text(out, "message", error.message);
  append_flag(out, "retryable", error.retryable);
  append_text(out, "node", error.node);
  append_value(out, "details", error.details);
  out += '}';
}

// The members before the data, and `"data":`.
void append_head(std::string& out, const ResponseEnvelope& e) {
  out += '{';
  append_text(out, "version", e.version);
  append_text(out, "request_id", e.request_id);
  append_text(out, "trace_id", e.trace_id);
  append_text(out, "status", e.status);
  append_key(out, "data");
}

// The members after the data, from the comma after it.
void append_tail(std::string& out, const ResponseEnvelope& e) {
  // Written out instead of using append_key, because encode_envelope_parts passes an empty tail,
  // where there is no last character to look at.
  out += ",\"error\":";
  if (e.error) {
    append_error_body(out, *e.error);
  } else {
    out += "null";
  }
  append_flag(out, "fallback_used", e.fallback_used);
  out += ",\"cost\":{\"duration_ms\":";
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars has room and its end
  // pointer gives the length.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, e.duration_ms).ptr);
  out += "}}";
}

}  // namespace

std::string encode_envelope(const ResponseEnvelope& e) {
  std::string out;
  append_envelope(out, e);
  return out;
}

void append_envelope(std::string& out, const ResponseEnvelope& e) {
  // Appends after whatever the string already holds. The 128 is only an estimate for the members
  // around the data; when it is too low, the string grows.
  out.reserve(out.size() + 128 + (e.encoded_data ? pieces_bytes(*e.encoded_data) : 0));
  append_head(out, e);
  if (e.encoded_data) {
    for (const std::string& piece : *e.encoded_data) out += piece;
  } else {
    json::append_compact(out, e.data);
  }
  append_tail(out, e);
}

// Takes the envelope by value so that large pieces can be moved into the answer line instead of
// copied. Data held as a JSON value goes into the head, and line.data stays empty.
AnswerLine encode_envelope_parts(ResponseEnvelope e) {
  AnswerLine line;
  append_head(line.head, e);
  if (e.encoded_data) {
    line.data = std::move(*e.encoded_data);
  } else {
    json::append_compact(line.head, e.data);
  }
  // Still valid after the move above, since the tail reads neither form of the data.
  append_tail(line.tail, e);
  return line;
}

namespace {

// The envelope's members in declaration order, which is also the order of the list form.
enum Field { VERSION, REQUEST_ID, TRACE_ID, SESSION_ID, SOURCE, TARGET, ACTION, PAYLOAD, META };
constexpr int FIELD_COUNT = 9;
// Indexed by Field, so names, enum and count must change together: field_of("action") returns 6,
// which is ACTION. The position is also the place in the list form.
constexpr std::string_view FIELD_NAMES[FIELD_COUNT] = {"version",    "request_id", "trace_id",
                                                       "session_id", "source",     "target",
                                                       "action",     "payload",    "meta"};
// Part of the error text sent to clients, so changing it changes the protocol's answers.
constexpr std::string_view STRUCT_NAME = "struct RequestEnvelope";

int field_of(std::string_view key) {
  for (int i = 0; i < FIELD_COUNT; ++i) {
    if (FIELD_NAMES[i] == key) return i;
  }
  return -1;
}

bool read_text(json::Reader& reader, std::string& out) {
  int c = reader.skip_whitespace();
  if (c < 0) return reader.fail_peek("EOF while parsing a value");
  if (c != '"') return reader.fail_invalid_type("a string");
  // The opening quote is consumed here because read_string starts with the first character after
  // it.
  reader.eat();
  return reader.read_string(out);
}

// A null for an optional member is none; anything else must be the member's kind.
bool read_null(json::Reader& reader, bool& was_null) {
  // One character decides: an `n` commits to null, and the remaining "ull" must follow or the read
  // fails. Otherwise nothing but white space has been consumed and the caller reads the value
  // itself.
  was_null = reader.skip_whitespace() == 'n';
  if (!was_null) return true;
  reader.eat();
  return reader.read_keyword("ull");
}

bool read_field(json::Reader& reader, int field, RequestEnvelope& envelope) {
  bool was_null = false;
  switch (field) {
    case VERSION:
      return read_text(reader, envelope.version);
    case REQUEST_ID:
      return read_text(reader, envelope.request_id);
    case TRACE_ID:
      return read_text(reader, envelope.trace_id);
    case SOURCE:
      return read_text(reader, envelope.source);
    case TARGET:
      return read_text(reader, envelope.target);
    case ACTION:
      return read_text(reader, envelope.action);
    case PAYLOAD:
      return reader.read_raw(envelope.payload);
    case SESSION_ID:
      if (!read_null(reader, was_null)) return false;
      if (was_null) return true;
      // The optional is filled before reading so that read_text has a string to write into. A null
      // has already returned and leaves it unset, while "" gives a session id that is set but
      // empty.
      envelope.session_id.emplace();
      return read_text(reader, *envelope.session_id);
    case META:
      if (!read_null(reader, was_null)) return false;
      if (was_null) return true;
      envelope.meta.emplace();
      return reader.read_raw(*envelope.meta);
  }
  return true;
}

// Object form: members in any order, unknown keys read and skipped, each known key once;
// missing required members are reported after the closing brace.
bool read_object_form(json::Reader& reader, RequestEnvelope& envelope) {
  bool seen[FIELD_COUNT] = {};
  bool first = true;
  std::string key;
  for (;;) {
    int step = reader.next_key(first, key);
    if (step < 0) return false;
    if (step == 0) break;
    int field = field_of(key);
    if (field < 0) {
      // Skipped the reference's way: checked for form only (numbers not converted, escapes
      // not decoded); its nesting counts against the limit like every value on the line.
      if (!reader.read_colon() || !reader.skip_value()) return false;
      continue;
    }
    // Caught at the key, before its value is read, so a repeat is refused even when both values
    // are equal.
    if (seen[field]) {
      reader.skip_to_after('}');
      return reader.fail_data("duplicate field `" + key + "`");
    }
    seen[field] = true;
    if (!reader.read_colon() || !read_field(reader, field, envelope)) return false;
  }
  // Balances the enter_level that decode_envelope made before calling this function.
  reader.leave_level();
  if (!reader.end_object()) return false;
  // Goes in declaration order and reports only the first gap: `{}` names `version`, and an object
  // lacking both action and payload names `action`.
  for (int field = 0; field < FIELD_COUNT; ++field) {
    if (!seen[field] && field != SESSION_ID && field != META) {
      return reader.fail_data("missing field `" + std::string(FIELD_NAMES[field]) + "`");
    }
  }
  return true;
}

// List form: exactly the nine values in declaration order.
bool read_list_form(json::Reader& reader, RequestEnvelope& envelope) {
  bool first = true;
  for (int field = 0; field < FIELD_COUNT; ++field) {
    int step = reader.next_element(first);
    if (step < 0) return false;
    // The index equals the number of elements read, so `["v0","r1"]` reports "invalid length 2".
    // The optional members must be present here as well, as null, because position alone tells the
    // fields apart.
    if (step == 0) {
      reader.skip_to_after(']');
      return reader.fail_data("invalid length " + std::to_string(field) + ", expected " +
                              std::string(STRUCT_NAME) + " with 9 elements");
    }
    if (!read_field(reader, field, envelope)) return false;
  }
  reader.leave_level();
  return reader.end_list();
}

}  // namespace

// One pass over the line, failing where the reference decoder of the protocol fails and
// with its words: the envelope is an object or a nine-element list, then white space.
engine::Result<RequestEnvelope> decode_envelope(std::string_view line) {
  json::Reader reader(line);
  RequestEnvelope envelope;
  bool ok;
  int c = reader.skip_whitespace();
  if (c == '{' || c == '[') {
    ok = reader.enter_level();
    reader.eat();
    // When the nesting limit has refused the level, the members are not read and that failure
    // stands.
    ok = ok && (c == '{' ? read_object_form(reader, envelope) : read_list_form(reader, envelope));
  } else if (c < 0) {
    ok = reader.fail_peek("EOF while parsing a value");
  } else {
    ok = reader.fail_invalid_type(STRUCT_NAME);
  }
  // Text other than white space after the envelope also fails the line. The partly filled envelope
  // is then dropped and only the error is returned.
  if (!ok || !reader.finish()) return engine::Error{reader.error().text()};
  return envelope;
}

}  // namespace adapter
