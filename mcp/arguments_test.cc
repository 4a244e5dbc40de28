/*
 * Feeds JSON texts through check_arguments and compares the sentence that comes back. One schema
 * covers the closed case with every supported keyword, and a second, open schema shows that
 * unlisted members pass.
 */
#include "mcp/arguments.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

// Each rejected row breaks a single rule, so its expected sentence does not depend on the order of
// the checks. The limits 0 and 51 sit just outside the range of 1 to 50, while the accepted row
// uses 50 itself.
TEST(Arguments, ChecksAgainstTheSchema) {
  const json::Value schema = json::read_json(R"({
    "type": "object",
    "properties": {
      "symbol": {"type": "string"},
      "limit": {"type": "integer", "minimum": 1, "maximum": 50},
      "mode": {"type": "string", "enum": ["textual", "call_hierarchy"]},
      "cursor": {"type": ["string", "null"]}
    },
    "required": ["symbol"],
    "additionalProperties": false
  })")
                                 .value;
  static const struct {
    const char* arguments;
    const char* problem;  // empty: accepted
  } cases[] = {
      {R"({"symbol":"a"})", ""},
      {R"({"symbol":"","limit":50,"mode":"textual","cursor":null})", ""},
      {R"({})", "argument `symbol` is required"},
      {R"({"symbol":1})", "argument `symbol` must be a string"},
      {R"({"symbol":"a","limit":"5"})", "argument `limit` must be an integer"},
      {R"({"symbol":"a","limit":2.5})", "argument `limit` must be an integer"},
      {R"({"symbol":"a","limit":0})", "argument `limit` must be at least 1"},
      {R"({"symbol":"a","limit":51})", "argument `limit` must be at most 50"},
      {R"({"symbol":"a","mode":"x"})",
       R"(argument `mode` must be one of ["textual","call_hierarchy"])"},
      {R"({"symbol":"a","cursor":3})", R"(argument `cursor` must be of type ["string","null"])"},
      {R"({"symbol":"a","extra":true})", "unknown argument `extra`"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> problem =
        check_arguments(schema, json::read_json(c.arguments).value);
    // Acceptance returns no value, which value_or turns into the empty text used by the table.
    EXPECT_EQ(problem.value_or(""), c.problem) << c.arguments;
  }
}

// Without "additionalProperties" the member `any` has no schema to meet and is skipped, so no
// problem is returned.
TEST(Arguments, OpenObjectsAcceptOtherMembers) {
  const json::Value schema = json::read_json(R"({"type":"object","properties":{}})").value;
  EXPECT_FALSE(check_arguments(schema, json::read_json(R"({"any":1})").value));
}

}  // namespace
}  // namespace mcp
