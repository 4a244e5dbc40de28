/*
 * Pins the dispatcher's answers and the payload readers behind them, comparing whole encoded lines
 * so that a changed code, message, flag or member order fails a test. The first tests need no
 * particular state, the warmup gate test needs a process that has not been warmed up, and the
 * DispatcherWarm tests set the warmed-up flag for good. Their order in the file therefore matters
 * when they share one process. The root "/nonexistent" gets requests through the project gate
 * while giving the handlers nothing to find.
 */
#include "service/dispatcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service/payload.h"
#include "service/registry.h"
#include "service/state.h"
#include "tests/answer_lines.h"

namespace adapter {
namespace {

// Fills only what dispatching and the answer use; the ids r1 and t1 come back in each encoded
// answer. The payload is stored as raw text without a check, so a test can send a list, a bare
// string or a number.
RequestEnvelope request_for(std::string action, const char* payload,
                            std::optional<std::string> session_id = std::nullopt) {
  RequestEnvelope request;
  request.version = "v0";
  request.request_id = "r1";
  request.trace_id = "t1";
  request.session_id = std::move(session_id);
  request.action = std::move(action);
  request.payload = json::RawValue{payload};
  return request;
}

// Enters at dispatch_action, so the version gate is not part of these tests. With no session id
// given, the request carries none.
std::string answer(std::string action, const char* payload,
                   std::optional<std::string> session_id = std::nullopt) {
  return encode_envelope(dispatch_action(request_for(std::move(action), payload, session_id)));
}

using test_support::error_line;

// An empty or padded string is a value and comes back unchanged, while a value of another type
// reads the same as a missing key. Only the top level of an object is searched, with the key's
// case respected.
TEST(Dispatcher, PayloadStringCountsOnlyStrings) {
  static const struct {
    const char* payload;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"symbol":"Widget"})", "symbol", "Widget"},
      {R"({"symbol":""})", "symbol", ""},
      {R"({"symbol":" x "})", "symbol", " x "},
      {R"({"symbol":1})", "symbol", std::nullopt},
      {R"({"symbol":null})", "symbol", std::nullopt},
      {R"({"symbol":["Widget"]})", "symbol", std::nullopt},
      {R"({"symbol":{"name":"Widget"}})", "symbol", std::nullopt},
      {R"({"Symbol":"Widget"})", "symbol", std::nullopt},
      {R"(["symbol","Widget"])", "symbol", std::nullopt},
      {R"("symbol")", "symbol", std::nullopt},
      {"null", "symbol", std::nullopt},
      // Read from the text as sent: the last of repeated keys counts, keys and values are
      // compared decoded, and white space is where the client put it.
      {R"({"symbol":"A","symbol":"B"})", "symbol", "B"},
      {R"({"symbol":"A","symbol":7})", "symbol", std::nullopt},
      {R"({"symbol":7,"symbol":"B"})", "symbol", "B"},
      {R"({"sym\u0062ol":"W\u00e9"})", "symbol", "W\xc3\xa9"},
      {" { \"other\" : [ {\"symbol\":\"inner\"} ] ,\n \"symbol\" :\t\"Widget\" } ", "symbol",
       "Widget"},
      {R"({"other":{"symbol":"inner"}})", "symbol", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_string(c.payload, c.key), c.expected) << c.payload;
  }
}

// No truthiness applies: the number 1 and the string "true" leave the flag off, just as a missing
// key or a payload that is no object does.
TEST(Dispatcher, PayloadTrueOnlyForTheBooleanTrue) {
  static const struct {
    const char* payload;
    bool expected;
  } cases[] = {
      {R"({"force_lsp_timeout":true})", true},
      {R"({"force_lsp_timeout":false})", false},
      {R"({"force_lsp_timeout":"true"})", false},
      {R"({"force_lsp_timeout":1})", false},
      {R"({})", false},
      {R"([true])", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload_true(c.payload, "force_lsp_timeout"), c.expected) << c.payload;
  }
}

// The fallback goes by type, not by content: a path of 7 or null gives way to project_root, but an
// empty path is a string and is returned. Surrounding blanks are kept too.
TEST(Dispatcher, ProjectRootFromPayloadPrefersPath) {
  static const struct {
    const char* payload;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"path":"a","project_root":"b"})", "a"},
      {R"({"project_root":"b"})", "b"},
      {R"({"path":7,"project_root":"b"})", "b"},
      {R"({"path":null,"project_root":"b"})", "b"},
      {R"({"path":""})", ""},
      {R"({"path":"  /x  "})", "  /x  "},
      {R"({"path":7,"project_root":false})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["path","a"])", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_root_from_payload(c.payload), c.expected) << c.payload;
  }
}

// Too large and invalid are treated differently: 51 is cut to 50, while 0, -5 and "20" fall back
// to the default of 10. A number written with a fraction is not an integer even when it is whole,
// so 3.0 gives 10. The value 18446744073709551615 is the largest 64-bit unsigned integer and must
// reach the cap without wrapping.
TEST(Dispatcher, FuzzyLimitTakesPositiveIntegersCappedAtFifty) {
  static const struct {
    const char* payload;
    uint64_t expected;
  } cases[] = {
      {R"({"limit":1})", 1},     {R"({"limit":7})", 7},
      {R"({"limit":50})", 50},   {R"({"limit":51})", 50},
      {R"({"limit":500})", 50},  {R"({"limit":18446744073709551615})", 50},
      {R"({"limit":0})", 10},    {R"({"limit":-5})", 10},
      {R"({"limit":2.5})", 10},  {R"({"limit":3.0})", 10},
      {R"({"limit":"20"})", 10}, {R"({"limit":true})", 10},
      {R"({"limit":null})", 10}, {R"({})", 10},
      {R"([20])", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(fuzzy_limit(c.payload), c.expected) << c.payload;
}

// Names match as a whole and exactly, so a change of case, a blank at either end, a bare prefix
// such as "symbol" or an added "2" finds no row. These answers do not depend on warmup, because
// the row is looked up before a gate is checked.
TEST(Dispatcher, UnknownActionsAreNotRouted) {
  static const char* const cases[] = {
      "",       "System.health", "REPO.MAP",    " repo.map", "repo.map ", "symbol.lookup.fuzzy2",
      "symbol", "graph.call",    "patch-apply",
  };
  for (const char* action : cases) {
    EXPECT_EQ(answer(action, R"({"path":"/nonexistent"})"),
              error_line("ADAPTER_ROUTE_FAILED", "unsupported action", true, "Adapter", "{}"))
        << action;
  }
}

// The two false answers for "nope" and "System.warmup" come from the missing row, not from a flag.
// A row wrongly listed as not blocking would run its handler on an I/O worker.
TEST(Dispatcher, ActionBlocksForEverythingThatMayTouchTheDisk) {
  static const struct {
    const char* action;
    bool blocks;
  } cases[] = {
      {"system.health", false},       {"project.activate", false}, {"nope", false},
      {"system.warmup", true},        {"repo.map", true},          {"symbol.lookup", true},
      {"symbol.lookup.static", true}, {"symbol.resolve", true},    {"symbol.lookup.fuzzy", true},
      {"patch.apply", true},          {"graph.calls", true},       {"System.warmup", false},
  };
  for (const auto& c : cases) EXPECT_EQ(action_blocks(c.action), c.blocks) << c.action;
}

// The two builders differ in the retryable flag as well as the code: a bad request will fail again
// as sent, an internal error may not.
TEST(Dispatcher, ErrorBuilders) {
  RequestEnvelope request = request_for("repo.map", "{}");
  EXPECT_EQ(encode_envelope(bad_request_error(request, "missing payload.symbol")),
            error_line("COMMON_BAD_REQUEST", "missing payload.symbol", false, "Adapter", "{}"));
  EXPECT_EQ(encode_envelope(internal_error(request, "repo.map failed: boom")),
            error_line("COMMON_INTERNAL", "repo.map failed: boom", true, "Adapter", "{}"));
}

// Before any warmup (the flag never resets): every row that lists "requires_warmup" is
// refused with the warmup precondition, named with its own action.
TEST(Dispatcher, ListedWarmupFlagIsTheGate) {
  // Stops the test at once if something has already warmed up the process, as a DispatcherWarm
  // test does. GoogleTest runs suites in the order they are defined unless told to shuffle, which
  // keeps this one ahead.
  ASSERT_FALSE(warmed_up());
  int gated = 0;
  for (const MethodSpec& method : method_registry()) {
    if (!method.requires_warmup) continue;
    ++gated;
    // With a path in the payload the project gate would be satisfied, so warmup is the one
    // precondition left to refuse the request.
    RequestEnvelope request = request_for(std::string(method.action), R"({"path":"/x"})");
    EXPECT_EQ(encode_envelope(dispatch_action(request)),
              encode_envelope(warmup_required_error(request, method.action)))
        << method.action;
  }
  // Keeps the loop from passing with nothing checked, and catches a flag dropped from a row. A new
  // row that requires warmup must raise this number.
  EXPECT_EQ(gated, 5);
}

// The warmed-up flag is process-wide and never resets, so everything from here on runs
// warmed up; the refusals before warmup are covered end to end against a fresh service.
class DispatcherWarm : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a single one can be picked by a filter and still get
  // past the warmup gate.
  void SetUp() override { adapter_state().set_warmed_up(); }
};

// Every row that lists "requires_project_activation" is refused without a root, and none
// other is.
TEST_F(DispatcherWarm, ListedProjectFlagIsTheGate) {
  for (const MethodSpec& method : method_registry()) {
    if (!method.requires_project_activation) continue;
    // Neither source of a root may answer here: the payload is empty and no test in this file
    // binds the session "no-binding".
    RequestEnvelope request = request_for(std::string(method.action), "{}", "no-binding");
    EXPECT_EQ(encode_envelope(dispatch_action(request)),
              encode_envelope(project_required_error(request, method.action)))
        << method.action;
  }
  // Carries the same empty payload and unbound session, so its success shows that the gate follows
  // the row's flag. Only the status is compared, which leaves the health data free to change.
  RequestEnvelope health = request_for("system.health", "{}", "no-binding");
  EXPECT_EQ(json::read_json(encode_envelope(dispatch_action(health))).value["status"], "ok");
}

// The payload "{}" lacks both the root and the symbol. The answer names the missing project, which
// shows that the gate runs before the handler looks for payload.symbol.
TEST_F(DispatcherWarm, ProjectCheckPrecedesPayloadChecks) {
  static const char* const actions[] = {"symbol.lookup", "symbol.lookup.static", "symbol.resolve",
                                        "symbol.lookup.fuzzy"};
  for (const char* action : actions) {
    EXPECT_EQ(
        answer(action, "{}", "dispatcher-unbound"),
        error_line("COMMON_PRECONDITION_REQUIRED", "method requires active project context", false,
                   "Adapter",
                   std::string(R"({"action":")") + action +
                       R"(","example":{"action":"project.activate","payload":)"
                       R"({"project_root":"<project-root>"}},"next_action":"project.activate"})"))
        << action;
  }
}

// Each payload names a root, so the project gate passes and the handler's own check answers. The
// gate does not ask whether the directory exists. In the second row the symbol 5 is refused
// although the timeout hook is set, so the symbol check comes before the hook.
TEST_F(DispatcherWarm, SymbolMustBeAString) {
  static const struct {
    const char* action;
    const char* payload;
  } cases[] = {
      {"symbol.lookup", R"({"path":"/nonexistent"})"},
      {"symbol.lookup", R"({"path":"/nonexistent","symbol":5,"force_lsp_timeout":true})"},
      {"symbol.lookup.static", R"({"path":"/nonexistent","symbol":null})"},
      {"symbol.resolve", R"({"project_root":"/nonexistent","symbol":["A"]})"},
      {"symbol.lookup.fuzzy", R"({"path":"/nonexistent","limit":3})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.action, c.payload),
              error_line("COMMON_BAD_REQUEST", "missing payload.symbol", false, "Adapter", "{}"))
        << c.action << " " << c.payload;
  }
}

TEST_F(DispatcherWarm, NonObjectPayloadOfABoundSessionLacksTheSymbol) {
  // A payload that is no object cannot name a root, so the binding has to supply one or the
  // project gate would answer first. The session name is used by no other test here, which keeps
  // the binding away from tests that expect no root.
  bind_active_project(request_for("project.activate", "{}", "dispatcher-bound"), "/nonexistent");
  static const char* const payloads[] = {R"(["symbol","A"])", R"("A")", "7"};
  for (const char* payload : payloads) {
    EXPECT_EQ(answer("symbol.lookup", payload, "dispatcher-bound"),
              error_line("COMMON_BAD_REQUEST", "missing payload.symbol", false, "Adapter", "{}"))
        << payload;
  }
}

// The simulated timeout is retryable and belongs to one action. The string "true" and the number 1
// do not trigger it, in line with payload_true.
TEST_F(DispatcherWarm, LspTimeoutHookOnlyForSymbolLookup) {
  EXPECT_EQ(answer("symbol.lookup",
                   R"({"path":"/nonexistent","symbol":"Widget","force_lsp_timeout":true})"),
            error_line("VORN_LSP_TIMEOUT", "simulated lsp timeout", true, "Analyze",
                       R"({"symbol":"Widget"})"));
  static const struct {
    const char* action;
    const char* payload;
  } ignored[] = {
      {"symbol.lookup.static",
       R"({"path":"/nonexistent","symbol":"Widget","force_lsp_timeout":true})"},
      {"symbol.resolve", R"({"path":"/nonexistent","symbol":"Widget","force_lsp_timeout":true})"},
      {"symbol.lookup", R"({"path":"/nonexistent","symbol":"Widget","force_lsp_timeout":"true"})"},
      {"symbol.lookup", R"({"path":"/nonexistent","symbol":"Widget","force_lsp_timeout":1})"},
  };
  // A not-found answer means the request went past the hook to a real lookup, which finds nothing
  // under the missing root.
  for (const auto& c : ignored) {
    EXPECT_EQ(answer(c.action, c.payload), error_line("VORN_SYMBOL_NOT_FOUND", "symbol not found",
                                                      false, "Analyze", R"({"symbol":"Widget"})"))
        << c.action << " " << c.payload;
  }
}

// A blank or empty symbol passes the string check and ends as not found, not as a bad request.
TEST_F(DispatcherWarm, EmptyFuzzyResultIsNotFound) {
  static const char* const payloads[] = {
      R"({"path":"/nonexistent","symbol":"Widget"})",
      R"({"path":"/nonexistent","symbol":"   "})",
      R"({"path":"/nonexistent","symbol":""})",
  };
  for (const char* payload : payloads) {
    // Each payload above holds a string symbol, so the optional can be dereferenced. The value is
    // pasted into the expected JSON unescaped, so a new case must not need escaping.
    std::string symbol = *payload_string(payload, "symbol");
    EXPECT_EQ(answer("symbol.lookup.fuzzy", payload),
              error_line("VORN_SYMBOL_NOT_FOUND", "symbol not found", false, "Analyze",
                         R"({"symbol":")" + symbol + R"("})"))
        << payload;
  }
}

// A path of 7 is passed over for project_root, and a directory that does not exist gives a
// successful answer with no files instead of an error. The expected duration_ms of 1 is the
// constant that ok_envelope sets.
TEST_F(DispatcherWarm, RepoMapOfAMissingRootEchoesIt) {
  EXPECT_EQ(answer("repo.map", R"({"path":7,"project_root":"/nonexistent/x"})"),
            R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"ok","data":)"
            R"({"files":[],"language":"java","root":"/nonexistent/x"},"error":null,)"
            R"("fallback_used":false,"cost":{"duration_ms":1}})");
}

}  // namespace
}  // namespace adapter
