/*
 * Sends three lines through answer_or_defer_into, one for each outcome: answered at once, not
 * decodable, and handed on.
 */
#include "service/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace adapter {
namespace {

// Answers are appended to what a connection has collected; a line handed on adds nothing.
TEST(RequestLine, AnswersAreAppendedAfterWhatIsCollected) {
  const std::string health =
      R"({"version":"v0","request_id":"h","trace_id":"t","source":"s","target":"vorn","action":"system.health","payload":{}})";
  // The path need not exist: the line is handed on before its handler runs.
  const std::string map =
      R"({"version":"v0","request_id":"m","trace_id":"t","source":"s","target":"vorn","action":"repo.map","payload":{"path":"/nonexistent"}})";
  // Cut off after the first key, so decoding fails; that is still answered here and not handed on.
  const std::string broken = R"({"version":)";
  static const struct {
    const std::string* line;
    bool handed_on;
  } cases[] = {{&health, false}, {&broken, false}, {&map, true}};
  for (const auto& c : cases) {
    std::string out = "earlier answer\n";
    std::optional<RequestEnvelope> request = answer_or_defer_into(*c.line, out);
    EXPECT_EQ(request.has_value(), c.handed_on) << *c.line;
    if (c.handed_on) {
      EXPECT_EQ(request->request_id, "m");
      EXPECT_EQ(out, "earlier answer\n") << "a line handed on writes nothing";
      continue;
    }
    // answer_or_defer starts from an empty buffer, so its text is exactly what must follow the
    // earlier answer.
    auto alone = answer_or_defer(*c.line);
    ASSERT_TRUE(std::holds_alternative<std::string>(alone));
    EXPECT_EQ(out, "earlier answer\n" + std::get<std::string>(alone)) << *c.line;
  }
}

}  // namespace
}  // namespace adapter
