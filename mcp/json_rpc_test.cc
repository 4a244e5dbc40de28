/*
 * Checks how lines are classified, how params are kept, and the exact text of the answer lines.
 * The first test feeds read_message one line per row and compares the kind, then whichever fields
 * matter for that kind. The others go through params_value, result_line and error_line directly.
 * Raw string literals hold the JSON, so a backslash in them is a character of the line itself.
 */
#include "mcp/json_rpc.h"

#include <gtest/gtest.h>

#include "json/json_writer.h"

namespace mcp {
namespace {

TEST(JsonRpc, ClassifiesLines) {
  using Kind = Incoming::Kind;
  // Several rows differ in one point only. Params [1] leave a notification standing, while params
  // "x" turn a request into error -32602. A missing "jsonrpc" is answered under the id 5 that was
  // sent, but the id 1.5 is unusable and the answer carries null. Params of null count as absent,
  // so the request with id -3 is accepted.
  static const struct {
    const char* line;
    Kind kind;
    const char* id;      // request: the id text; invalid: the whole answer line
    const char* method;  // request and notification
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", Kind::request, "1", "ping"},
      {R"({"jsonrpc":"2.0","id":"a\"b","method":"ping","params":{}})", Kind::request, R"("a\"b")",
       "ping"},
      {R"({"jsonrpc":"2.0","id":-3,"method":"x","params":null})", Kind::request, "-3", "x"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Kind::notification, "",
       "notifications/initialized"},
      {R"({"jsonrpc":"2.0","method":"n","params":[1]})", Kind::notification, "", "n"},
      {R"({"jsonrpc":"2.0","id":4,"result":{}})", Kind::response, "", ""},
      {R"({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"m"}})", Kind::response, "", ""},
      {"nope", Kind::invalid,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: expected ident at line 1 column 2"}})",
       ""},
      {"[]", Kind::invalid,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: a message is one JSON object"}})",
       ""},
      {R"({"id":5,"method":"ping"})", Kind::invalid,
       R"({"jsonrpc":"2.0","id":5,"error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\""}})",
       ""},
      {R"({"jsonrpc":"2.0","id":6})", Kind::invalid,
       R"({"jsonrpc":"2.0","id":6,"error":{"code":-32600,"message":"Invalid Request: no \"method\""}})",
       ""},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Kind::invalid,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: \"id\" must be a string or an integer"}})",
       ""},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":"x"})", Kind::invalid,
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"Invalid params: \"params\" must be an object"}})",
       ""},
  };
  for (const auto& c : cases) {
    Incoming message = read_message(c.line);
    EXPECT_EQ(message.kind, c.kind) << c.line;
    if (c.kind == Kind::invalid) {
      // Comparing the whole line fixes the code, the wording and the id at once, so rewording an
      // error message means changing its row too.
      EXPECT_EQ(message.answer, c.id) << c.line;
    } else {
      // Responses have no method, and their rows expect it empty.
      EXPECT_EQ(message.method, c.method) << c.line;
      // Only requests have their id compared: the other rows leave that column empty, although
      // read_message gives a notification the id text "null" and a response its own id.
      if (c.kind == Kind::request) {
        EXPECT_EQ(message.id, c.id) << c.line;
      }
    }
  }
}

TEST(JsonRpc, KeepsParamsOfRequests) {
  Incoming message = read_message(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"b":[1]}})");
  // The first check is on the text as it was kept, the second on the value read from it later.
  // They agree because the input is already compact.
  EXPECT_EQ(message.params.text, R"({"b":[1]})");
  EXPECT_EQ(json::write_compact(params_value(message)), R"({"b":[1]})");
}

TEST(JsonRpc, WritesWholeLines) {
  // The id argument carries its own quotes, since it is inserted as JSON text.
  EXPECT_EQ(result_line("\"x\"", "{}"), R"({"jsonrpc":"2.0","id":"x","result":{}})");
  // The argument holds a real newline, the raw literal a backslash and an n: the message is
  // escaped on its way into the line. With no data given, the "data" member is absent.
  EXPECT_EQ(
      error_line("3", METHOD_NOT_FOUND, "Method not found: a\nb"),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: a\nb"}})");
  // A data value that is not null is written inside the error object, after the message.
  EXPECT_EQ(error_line("3", UNSUPPORTED_PROTOCOL_VERSION, "m", json::Value::object({{"s", 1}})),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32022,"message":"m","data":{"s":1}}})");
}

}  // namespace
}  // namespace mcp
