/*
 * Tests the text form of requests and answers: reading a request line, the error text when that
 * fails, and writing the one-line answer. Input cases go through decoded(), which flattens a
 * decoded request or its failure into one string, so a case is just an input and an expected text.
 * Output cases build a RequestEnvelope by hand, pass it to an envelope builder or to the version
 * check, and compare the encoded bytes in full. Error columns are part of the expected text, so
 * changing the length of an input moves them.
 */
#include "service/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json_writer.h"
#include "service/dispatcher.h"

namespace adapter {
namespace {

// The members an object needs, without the braces, so that a case can put other members before or
// after them. It is 133 characters long and the columns expected below count on that: in "{" +
// REQUIRED + "} {}" the closing brace is column 135 and the second object starts at 137.
const std::string REQUIRED =
    "\"version\":\"v0\",\"request_id\":\"r-1\",\"trace_id\":\"t-1\",\"source\":\"cli\","
    "\"target\":\"vorn\",\"action\":\"symbol.lookup\",\"payload\":{\"symbol\":\"Foo\"}";

// The decoded envelope in one line, optional members as "-" when none, or the failure.
std::string decoded(std::string_view line) {
  // A failure comes back as a value with a text, so good and bad lines go through the same helper.
  // The "ERR " prefix keeps a failure from being taken for a decoded envelope.
  auto result = decode_envelope(line);
  if (!result) return "ERR " + result.error().text;
  const RequestEnvelope& e = result.value();
  std::string out = e.version + "|" + e.request_id + "|" + e.trace_id + "|" +
                    e.session_id.value_or("-") + "|" + e.source + "|" + e.target + "|" + e.action +
                    "|" + e.payload.text + "|" + (e.meta ? e.meta->text : "-");
  return out;
}

TEST(Envelope, DecodesObjectAndListForms) {
  static const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"{" + REQUIRED + "}", "v0|r-1|t-1|-|cli|vorn|symbol.lookup|{\"symbol\":\"Foo\"}|-"},
      {" {" + REQUIRED + ",\"session_id\":\"s\",\"meta\":{\"b\":1,\"a\":2}} \t",
       "v0|r-1|t-1|s|cli|vorn|symbol.lookup|{\"symbol\":\"Foo\"}|{\"b\":1,\"a\":2}"},
      // The payload and meta are kept as the text of their value, white space inside included.
      {"[\"v0\",\"r\",\"t\",null,\"s\",\"x\",\"a\", { \"k\" : [1 ,\"\\u0041\"] } ,\n 1e2 ]",
       "v0|r|t|-|s|x|a|{ \"k\" : [1 ,\"\\u0041\"] }|1e2"},
      {"{" + REQUIRED + ",\"session_id\":null,\"meta\":null}",
       "v0|r-1|t-1|-|cli|vorn|symbol.lookup|{\"symbol\":\"Foo\"}|-"},
      {"{\"extra\":{\"deep\":[1,{\"x\":null}]}," + REQUIRED + "}",
       "v0|r-1|t-1|-|cli|vorn|symbol.lookup|{\"symbol\":\"Foo\"}|-"},
      {"{\"version\":\"v\\u0030\",\"request_id\":\"\",\"trace_id\":\"a\\nb\",\"source\":\"s\","
       "\"target\":\"t\",\"action\":\"a\",\"payload\":null}",
       "v0||a\nb|-|s|t|a|null|-"},
      {"[\"v0\",\"r\",\"t\",null,\"s\",\"x\",\"a\",[1,-2,3.5],null]",
       "v0|r|t|-|s|x|a|[1,-2,3.5]|-"},
      {"[\"v0\",\"r\",\"t\",\"s1\",\"s\",\"x\",\"a\",{},{\"m\":true}]",
       "v0|r|t|s1|s|x|a|{}|{\"m\":true}"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.line), c.expected) << c.line;
}

// An unknown member may hold 1e999 or a lone surrogate, which would fail inside payload or meta,
// because its value is dropped without being converted.
TEST(Envelope, SkipsUnknownMembersOnlyCheckingTheirForm) {
  // Numbers are not converted under unknown keys, but the nesting limit holds there too.
  std::string deep = std::string(1000, '[') + std::string(1000, ']');
  // The enclosing object takes one level, so the 127th bracket is the one that fails. The brackets
  // start at column 6, after {"x":, which puts the failure at 6 + 126 = 132.
  EXPECT_EQ(decoded("{\"x\":" + deep + "," + REQUIRED + "}"),
            "ERR recursion limit exceeded at line 1 column 132");
  // One bracket fewer than the failing depth: 126 lists inside the object still pass, which pins
  // the limit from both sides.
  std::string deepest_allowed = std::string(126, '[') + std::string(126, ']');
  EXPECT_EQ(decoded("{\"x\":" + deepest_allowed + "," + REQUIRED + "}"),
            "v0|r-1|t-1|-|cli|vorn|symbol.lookup|{\"symbol\":\"Foo\"}|-");
  EXPECT_EQ(decoded("{\"x\":[1e999,\"\\udc00\"]," + REQUIRED + "}"),
            "v0|r-1|t-1|-|cli|vorn|symbol.lookup|{\"symbol\":\"Foo\"}|-");
  // Malformed text is still refused under an unknown key. The column is that of the character that
  // cannot continue the value: here the closing bracket after the comma.
  EXPECT_EQ(decoded("{\"x\":[1,]}"), "ERR expected value at line 1 column 9");
  EXPECT_EQ(decoded("{\"x\":-}"), "ERR invalid number at line 1 column 7");
  // The same limit holds for a known member. The key is three characters longer than "x", so the
  // column moves from 132 to 135.
  EXPECT_EQ(decoded("{\"meta\":" + deep + "}"),
            "ERR recursion limit exceeded at line 1 column 135");
}

// The columns follow what had been read when the failure was noticed. A scalar of the wrong type
// is reported at its last character, so null after {"version": gives 15, while a list or map is
// reported before its bracket is read, which gives 11, the colon. A duplicate is reported at the
// end of the second key, before its value, and a missing field at the closing brace.
TEST(Envelope, FailsWithTheReferenceMessage) {
  static const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct RequestEnvelope at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected struct RequestEnvelope at line 1 column 1"},
      {"-1.5",
       "invalid type: floating point `-1.5`, expected struct RequestEnvelope at line 1 "
       "column 4"},
      {"\"a\\tb\"",
       "invalid type: string \"a\\tb\", expected struct RequestEnvelope at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected struct RequestEnvelope at line 1 column 4"},
      {"GET /health HTTP/1.1", "expected value at line 1 column 1"},
      {"{\"version\":5}", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"{\"version\":null}", "invalid type: null, expected a string at line 1 column 15"},
      {"{\"version\":[1]}", "invalid type: sequence, expected a string at line 1 column 11"},
      {"{\"session_id\":{}}", "invalid type: map, expected a string at line 1 column 14"},
      {"{\"action\":\"a\",\"action\":\"b\"}", "duplicate field `action` at line 1 column 22"},
      {"{\"payload\":1,\"payload\":2}", "duplicate field `payload` at line 1 column 22"},
      {"{\"version\":\"v0\",\"request_id\":\"r\",\"trace_id\":\"t\",\"source\":\"s\","
       "\"target\":\"x\",\"action\":\"a\"}",
       "missing field `payload` at line 1 column 87"},
      {"[\"v0\",\"r\",\"t\",null,\"s\",\"x\",\"a\",null]",
       "invalid length 8, expected struct RequestEnvelope with 9 elements at line 1 column 36"},
      {"[]",
       "invalid length 0, expected struct RequestEnvelope with 9 elements at line 1 column 2"},
      {"[\"v0\",\"r\",\"t\",null,\"s\",\"x\",\"a\",null,null,null]",
       "trailing characters at line 1 column 42"},
      {"{" + REQUIRED + "} {}", "trailing characters at line 1 column 137"},
      {"{" + REQUIRED + ",}", "trailing comma at line 1 column 136"},
      {"{\"payload\":" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 138"},
      {"{\"version\":\"v0\"", "EOF while parsing an object at line 1 column 15"},
      // The payload and meta are read in full, not only for form as unknown members are.
      {"{\"payload\":[1e999]}", "number out of range at line 1 column 17"},
      {"{\"payload\":\"\\udc00\"}", "lone leading surrogate in hex escape at line 1 column 18"},
      {"{\"meta\":[\"\\ud800x\"]}", "unexpected end of hex escape at line 1 column 17"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.line), "ERR " + c.expected) << c.line;
}

// The envelope's own members have a fixed order, but the keys of data come out sorted: root,
// language, files go in and files, language, root come out. Success is written with a duration of
// 1 and an error with 0, so the whole line can be compared.
TEST(Envelope, EncodesMembersInDeclarationOrder) {
  RequestEnvelope request;
  request.request_id = "r-1";
  request.trace_id = "t-1";
  json::Value data = json::Value::object();
  data["root"] = "/src";
  data["language"] = "java";
  data["files"] = json::Value::array({"A.java"});
  EXPECT_EQ(encode_envelope(ok_envelope(request, data)),
            "{\"version\":\"v0\",\"request_id\":\"r-1\",\"trace_id\":\"t-1\",\"status\":\"ok\","
            "\"data\":{\"files\":[\"A.java\"],\"language\":\"java\",\"root\":\"/src\"},"
            "\"error\":null,\"fallback_used\":false,\"cost\":{\"duration_ms\":1}}");
  // Null data is still written as a member, so a client finds data and error in both kinds of
  // answer.
  EXPECT_EQ(encode_envelope(ok_envelope(request, nullptr)),
            "{\"version\":\"v0\",\"request_id\":\"r-1\",\"trace_id\":\"t-1\",\"status\":\"ok\","
            "\"data\":null,\"error\":null,\"fallback_used\":false,\"cost\":{\"duration_ms\":1}}");
  EXPECT_EQ(encode_envelope(error_envelope(request, VORN_SYMBOL_NOT_FOUND, "symbol not found",
                                           json::Value::object({{"symbol", "Foo"}}))),
            "{\"version\":\"v0\",\"request_id\":\"r-1\",\"trace_id\":\"t-1\",\"status\":\"error\","
            "\"data\":null,\"error\":{\"code\":\"VORN_SYMBOL_NOT_FOUND\",\"message\":\"symbol not "
            "found\",\"retryable\":false,\"node\":\"Analyze\",\"details\":{\"symbol\":\"Foo\"}},"
            "\"fallback_used\":false,\"cost\":{\"duration_ms\":0}}");
  // This builder takes data that is already JSON text and places it in the answer as a value, not
  // as a quoted string. The graph action uses it for its cached texts.
  EXPECT_EQ(encode_envelope(ok_envelope_encoded(request, "{\"files\":[],\"root\":\".\"}")),
            "{\"version\":\"v0\",\"request_id\":\"r-1\",\"trace_id\":\"t-1\",\"status\":\"ok\","
            "\"data\":{\"files\":[],\"root\":\".\"},\"error\":null,\"fallback_used\":false,"
            "\"cost\":{\"duration_ms\":1}}");
}

TEST(Envelope, EscapesTextsSoTheAnswerStaysOneLine) {
  static const struct {
    const char* trace_id;
    const char* written;
  } cases[] = {
      {"", "\"\""},
      {"a\nb\"c", "\"a\\nb\\\"c\""},
      {"\x01", "\"\\u0001\""},
      {"x\x1f", "\"x\\u001f\""},
      {"a/b", "\"a/b\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    RequestEnvelope request;
    request.request_id = "r";
    request.trace_id = c.trace_id;
    EXPECT_EQ(encode_envelope(ok_envelope(request, nullptr)),
              std::string("{\"version\":\"v0\",\"request_id\":\"r\",\"trace_id\":") + c.written +
                  ",\"status\":\"ok\",\"data\":null,\"error\":null,\"fallback_used\":false,"
                  "\"cost\":{\"duration_ms\":1}}")
        << c.trace_id;
  }
}

// The line breaks off after its comma at column 21, when request_id has already been read as
// "mine". The answer still says "unknown" for both ids, because a failed decode yields an error
// and no partial envelope.
TEST(Envelope, InvalidJsonAnswerEchoesNothingOfTheLine) {
  auto result = decode_envelope("{\"request_id\":\"mine\",");
  ASSERT_FALSE(result);
  EXPECT_EQ(encode_envelope(invalid_json_envelope(result.error().text)),
            "{\"version\":\"v0\",\"request_id\":\"unknown\",\"trace_id\":\"unknown\","
            "\"status\":\"error\",\"data\":null,\"error\":{\"code\":\"COMMON_BAD_REQUEST\","
            "\"message\":\"invalid json request: EOF while parsing a value at line 1 column 21\","
            "\"retryable\":false,\"node\":\"Adapter\",\"details\":{}},\"fallback_used\":false,"
            "\"cost\":{\"duration_ms\":0}}");
}

// The version must match v0 exactly: another letter case, a trailing blank and an empty text are
// all refused. The ids are echoed, since this request did decode, but the answer's own version
// stays v0.
TEST(Envelope, AnswersOtherVersionsWithoutDispatching) {
  for (const char* version : {"V0", "v1", "v0 ", ""}) {
    RequestEnvelope request;
    request.version = version;
    request.request_id = "r-9";
    request.trace_id = "t-9";
    // An action that does not exist: the expected message speaks of the version alone, so the
    // version has to be checked before the action is looked at.
    request.action = "no.such.action";
    EXPECT_EQ(encode_envelope(check_version_and_dispatch(request)),
              std::string("{\"version\":\"v0\",\"request_id\":\"r-9\",\"trace_id\":\"t-9\","
                          "\"status\":\"error\",\"data\":null,\"error\":{\"code\":"
                          "\"COMMON_BAD_REQUEST\",\"message\":\"unsupported version: ") +
                  version +
                  "\",\"retryable\":false,\"node\":\"Adapter\",\"details\":{\"supported_"
                  "version\":\"v0\"}},\"fallback_used\":false,\"cost\":{\"duration_ms\":0}}")
        << version;
  }
}

}  // namespace
}  // namespace adapter
