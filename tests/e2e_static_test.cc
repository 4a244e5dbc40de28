// The session, warmup and static-index actions, end to end over TCP against the built
// service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/answer_lines.h"
#include "tests/files.h"
#include "tests/harness.h"

namespace {

using nlohmann::json;

// The raw answer line to one envelope.
std::string ask(harness::Connection& connection, std::string_view action, const json& payload,
                std::optional<std::string> session_id = std::nullopt,
                std::string_view trace_id = "t1") {
  // Each call sends one line and waits for one answer, so requests on a connection run strictly in
  // turn. The request id is fixed at "r1", and the trace id must match the one given to the helper
  // that builds the expected line. A missing answer becomes a text that equals no expected line,
  // so the comparison fails and shows it.
  connection.send(harness::envelope_line(action, payload, "r1", trace_id, session_id) + "\n");
  return connection.read_line().value_or("<no answer>");
}

using test_support::error_line;
using test_support::ok_line;

// The whole answer line is compared as text, so member order and spelling in the details count.
// The refused action is echoed at the front, and the rest points to system.warmup as the next
// step.
std::string warmup_required(const std::string& action, std::string_view trace_id = "t1") {
  return error_line("COMMON_PRECONDITION_REQUIRED", "method requires warmup before use", false,
                    "Adapter",
                    R"({"action":")" + action +
                        R"(","example":{"action":"system.warmup","payload":{"project_root":)"
                        R"("<project-root>"}},"next_action":"system.warmup"})",
                    trace_id);
}

// Expected once the warmup check has passed but neither the payload nor the session's binding
// supplies a root. Getting this answer instead of warmup_required() is how the tests below prove
// that the gate is open.
std::string project_required(const std::string& action, std::string_view trace_id = "t1") {
  return error_line("COMMON_PRECONDITION_REQUIRED", "method requires active project context", false,
                    "Adapter",
                    R"({"action":")" + action +
                        R"(","example":{"action":"project.activate","payload":{"project_root":)"
                        R"("<project-root>"}},"next_action":"project.activate"})",
                    trace_id);
}

// The symbol goes through json::dump() so that it is quoted and escaped as JSON. It is echoed
// exactly as sent: a query of three blanks comes back as three blanks.
std::string not_found(const std::string& symbol, std::string_view trace_id = "t1") {
  return error_line("VORN_SYMBOL_NOT_FOUND", "symbol not found", false, "Analyze",
                    R"({"symbol":)" + json(symbol).dump() + "}", trace_id);
}

// The warmup answer's data with "duration_ms" checked and removed.
json warmup_data(const std::string& line) {
  // The duration differs from run to run, so only its type is checked before it is erased; the
  // remaining members can then be compared as a whole. A line that is not JSON, such as the "<no
  // answer>" text of ask(), makes parse() throw, which fails the test.
  json answer = json::parse(line);
  EXPECT_EQ(answer["status"], "ok") << line;
  json data = answer["data"];
  EXPECT_TRUE(data["duration_ms"].is_number_unsigned()) << line;
  data.erase("duration_ms");
  return data;
}

// The count is derived from the list, so the two cannot disagree: {a, c, b} expects
// reindexed_files 3, an empty array expects 0. JSON arrays compare in order, so callers must list
// the paths in the order the service reports them.
json warmup_expected(const std::string& root, const json& changed) {
  return {{"adapter", "vorn_adapter"},
          {"changed_files", changed},
          {"message", "internal warmup completed"},
          {"project_root", root},
          {"reindexed_files", changed.size()},
          {"status", "ready"}};
}

using test_support::set_mtime;

constexpr std::string_view WIDGET_JAVA =
    "package app;\n"
    "\n"
    "public class Widget {\n"
    "    public Widget(int size) {\n"
    "    }\n"
    "    public void render() {\n"
    "    }\n"
    "}\n";
constexpr std::string_view BIG_WIDGET_JAVA =
    "class BigWidget {\n"
    "    void draw(int x) {\n"
    "    }\n"
    "    void draw(String s) {\n"
    "    }\n"
    "}\n";

// ---- Before any warmup: every test starts its own service. ------------------------------

class StaticColdService : public ::testing::Test {
 protected:
  // Must stay declared before connection_: members are initialised in declaration order, and the
  // connection needs the port of a running service. A new fixture object per test means a new
  // process whose warmup flag is still unset.
  harness::Service service_;
  harness::Connection connection_{service_.port()};
};

// A complete payload, an empty object and an array all get the same refusal, which shows that the
// warmup check runs before the payload is looked at.
TEST_F(StaticColdService, WarmupPreconditionComesFirst) {
  harness::TempTree tree;
  tree.write("Widget.java", WIDGET_JAVA);
  static const char* const actions[] = {"symbol.lookup", "symbol.lookup.static", "symbol.resolve",
                                        "symbol.lookup.fuzzy", "graph.calls"};
  for (const char* action : actions) {
    EXPECT_EQ(ask(connection_, action, {{"path", tree.path()}, {"symbol", "Widget"}}),
              warmup_required(action))
        << action;
    EXPECT_EQ(ask(connection_, action, json::object()), warmup_required(action)) << action;
    EXPECT_EQ(ask(connection_, action, json::array()), warmup_required(action)) << action;
  }
  // Action names are case sensitive. An unknown one is refused by the routing, even before warmup,
  // and not with the warmup precondition.
  EXPECT_EQ(ask(connection_, "Symbol.lookup", json::object()),
            error_line("ADAPTER_ROUTE_FAILED", "unsupported action", true, "Adapter", "{}"));
}

// Activation itself needs no warmup and binds the root to session "s". The lookup in that same
// session is still refused, so a bound project does not stand in for the warmup flag.
TEST_F(StaticColdService, ActivationAloneDoesNotWarmUp) {
  harness::TempTree tree;
  tree.write("Widget.java", WIDGET_JAVA);
  EXPECT_EQ(ask(connection_, "project.activate", {{"project_root", tree.path()}}, "s"),
            ok_line(R"({"active_project":)" + json(tree.path()).dump() +
                    R"(,"context_key":"s","status":"ok"})"));
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Widget"}}, "s"),
            warmup_required("symbol.lookup"));
}

TEST_F(StaticColdService, WarmupWithoutRootLeavesTheFlag) {
  // None of these holds a root as a string member: nothing at all, two members of the wrong type,
  // and an array that merely contains the word "path".
  static const json payloads[] = {
      json::object(), {{"path", 1}, {"project_root", nullptr}}, json::array({"path"})};
  for (const json& payload : payloads) {
    EXPECT_EQ(ask(connection_, "system.warmup", payload),
              error_line("COMMON_BAD_REQUEST", "system.warmup requires explicit project_root/path",
                         false, "Adapter",
                         R"({"example":{"action":"system.warmup","payload":{"project_root":)"
                         R"("<project-root>"}},"required":["project_root|path"]})"))
        << payload;
  }
  // The lookup names a path and a symbol, so only the unset flag can stop it. A warmup refused for
  // its payload therefore does not open the gate, unlike one that fails while reading the
  // directory.
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"path", "/"}, {"symbol", "X"}}),
            warmup_required("symbol.lookup"));
}

// A root that does not exist counts as an empty tree: the warmup succeeds with no changed files.
// Three sessions' worth of state is told apart by the answers: session "b" lacks a project, while
// "a" gets as far as searching and finds nothing.
TEST_F(StaticColdService, WarmupOfAMissingRootSucceedsAndOpensTheGate) {
  harness::TempTree tree;
  std::string missing = tree.join("missing");
  EXPECT_EQ(warmup_data(ask(connection_, "system.warmup", {{"project_root", missing}}, "a")),
            warmup_expected(missing, json::array()));
  // The flag is global: another session passes the warmup check and lacks a project.
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", {{"symbol", "x"}}, "b"),
            project_required("symbol.lookup.fuzzy"));
  // The warmup bound the root for its own session.
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "X"}}, "a"), not_found("X"));
}

// The path names a regular file, so listing it as a directory fails. The follow-up uses a session
// that never bound a root: project_required() instead of warmup_required() shows that the flag was
// set in spite of the error.
TEST_F(StaticColdService, FailedWarmupStillOpensTheGate) {
  harness::TempTree tree;
  std::string file = tree.write("Plain.java", "class Plain {}\n");
  EXPECT_EQ(ask(connection_, "system.warmup", {{"path", file}}),
            error_line("COMMON_INTERNAL",
                       "system.warmup failed: read_dir failed for " + file + ": Not a directory",
                       true, "Adapter", "{}"));
  EXPECT_EQ(ask(connection_, "symbol.resolve", {{"symbol", "x"}}, "other"),
            project_required("symbol.resolve"));
}

// The service is started inside the tree, and no payload here gives a usable root, so the answer's
// root is "." and the file path is relative to it. No warmup is sent first, so repo.map is not
// behind the gate. The source has CRLF line ends and unclosed braces: signatures come without the
// carriage return, and entries do not depend on balanced blocks.
TEST(StaticService, RepoMapWithoutRootScansTheWorkingDirectory) {
  harness::TempTree tree;
  tree.write("Only.java", "public class Only {\r\n  public static void main(String[] args) {\r\n");
  harness::Service service({}, tree.path());
  harness::Connection connection(service.port());
  static const json payloads[] = {json::object(), json::array(), {{"path", false}}};
  for (const json& payload : payloads) {
    EXPECT_EQ(ask(connection, "repo.map", payload),
              ok_line(R"({"files":[{"classes":[{"line":1,"name":"Only","signature":)"
                      R"("public class Only {"}],"methods":[{"line":2,"name":"main","signature":)"
                      R"("public static void main(String[] args) {"}],"path":"Only.java"}],)"
                      R"("language":"java","root":"."})"))
        << payload;
  }
}

// ---- After warmup: one service for the suite. --------------------------------------------

class StaticWarmService : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object exists. Warming up a missing directory is enough to
  // open the global gate and binds a root to session "gate" alone. Bindings made later outlive the
  // test that made them, so tests that bind or expect no binding use session or trace names of
  // their own.
  static void SetUpTestSuite() {
    service_ = std::make_unique<harness::Service>();
    gate_ = std::make_unique<harness::TempTree>();
    harness::Connection connection(service_->port());
    ask(connection, "system.warmup", {{"path", gate_->join("missing")}}, "gate");
  }
  // The service is stopped before its directory is removed, and both are released here instead of
  // during static destruction at program exit.
  static void TearDownTestSuite() {
    service_.reset();
    gate_.reset();
  }
  void SetUp() override {
    tree_.write("src/Widget.java", WIDGET_JAVA);
    tree_.write("src/util/BigWidget.java", BIG_WIDGET_JAVA);
  }

  static std::unique_ptr<harness::Service> service_;
  static std::unique_ptr<harness::TempTree> gate_;
  // Opened anew for each test. This can dereference service_ because gtest calls SetUpTestSuite()
  // before it constructs the first fixture.
  harness::Connection connection_{service_->port()};
  harness::TempTree tree_;
};

std::unique_ptr<harness::Service> StaticWarmService::service_;
std::unique_ptr<harness::TempTree> StaticWarmService::gate_;

const std::string WIDGET_HIT =
    R"({"file":"src/Widget.java","kind":"class","line":3,"signature":"public class Widget {",)"
    R"("symbol":"Widget"})";

// The first request carries two roots, and "path" wins over "project_root". The blank session
// further down is an ideographic space between two ordinary ones, so trimming has to cover Unicode
// white space and not just ASCII.
TEST_F(StaticWarmService, ContextKeyIsTheTrimmedSessionElseTheTrace) {
  EXPECT_EQ(ask(connection_, "project.activate",
                {{"path", tree_.path()}, {"project_root", "/elsewhere"}}, " s1\t"),
            ok_line(R"({"active_project":)" + json(tree_.path()).dump() +
                    R"(,"context_key":"s1","status":"ok"})"));
  // Same session, another trace: shares the binding.
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Widget"}}, "s1", "t2"),
            ok_line(WIDGET_HIT, "t2"));
  // A blank session falls back to the trace.
  EXPECT_EQ(
      ask(connection_, "project.activate", {{"project_root", tree_.path()}}, " \u3000 ", "trace-a"),
      ok_line(R"({"active_project":)" + json(tree_.path()).dump() +
                  R"(,"context_key":"trace-a","status":"ok"})",
              "trace-a"));
  EXPECT_EQ(
      ask(connection_, "symbol.lookup.static", {{"symbol", "Widget"}}, std::nullopt, "trace-a"),
      ok_line(WIDGET_HIT, "trace-a"));
  // An empty session id behaves like an absent one and falls back to the trace.
  EXPECT_EQ(ask(connection_, "symbol.resolve", {{"symbol", "Widget"}}, "", "trace-a"),
            ok_line(WIDGET_HIT, "trace-a"));
  // Two traces without a session are two sessions.
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Widget"}}, std::nullopt, "trace-b"),
            project_required("symbol.lookup", "trace-b"));
  // Session ids and fallback traces share one set of keys: a session named "trace-a" finds the
  // root that was bound earlier under the trace "trace-a".
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Widget"}}, "trace-a", "trace-b"),
            ok_line(WIDGET_HIT, "trace-b"));
}

// Session "override" is bound to tree_, then one request points elsewhere. The two lookups after
// it carry no path: "Other" is missing and "Widget" is found, so the binding is unchanged.
TEST_F(StaticWarmService, PayloadRootOverridesWithoutRebinding) {
  harness::TempTree other;
  other.write("Other.java", "class Other {\n");
  ask(connection_, "project.activate", {{"project_root", tree_.path()}}, "override");
  EXPECT_EQ(
      ask(connection_, "symbol.lookup", {{"symbol", "Other"}, {"path", other.path()}}, "override"),
      ok_line(R"({"file":"Other.java","kind":"class","line":1,"signature":"class Other {",)"
              R"("symbol":"Other"})"));
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Other"}}, "override"),
            not_found("Other"));
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Widget"}}, "override"),
            ok_line(WIDGET_HIT));
  // A payload root also serves a session that never bound one, and binds nothing.
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Other"}, {"project_root", other.path()}},
                "unbound"),
            ok_line(R"({"file":"Other.java","kind":"class","line":1,"signature":"class Other {",)"
                    R"("symbol":"Other"})"));
  EXPECT_EQ(ask(connection_, "symbol.lookup", {{"symbol", "Other"}}, "unbound"),
            project_required("symbol.lookup"));
}

TEST_F(StaticWarmService, SymbolLookupVariants) {
  json root = {{"path", tree_.path()}};
  // Copies the root payload and merges the extra members into the copy, so no case sees members
  // added by an earlier one.
  auto with = [&root](json extra) {
    json payload = root;
    payload.update(extra);
    return payload;
  };
  EXPECT_EQ(ask(connection_, "symbol.lookup", with({{"symbol", "render"}})),
            ok_line(R"({"file":"src/Widget.java","kind":"method","line":6,)"
                    R"("signature":"public void render() {","symbol":"render"})"));
  EXPECT_EQ(ask(connection_, "symbol.lookup.static", with({{"symbol", "draw"}})),
            ok_line(R"({"file":"src/util/BigWidget.java","kind":"method","line":2,)"
                    R"("signature":"void draw(int x) {","symbol":"draw"})"));
  // Exact lookup neither folds case nor trims: "widget" and " Widget" both miss, and the answer
  // echoes them unchanged. Fuzzy lookup does both.
  EXPECT_EQ(ask(connection_, "symbol.lookup", with({{"symbol", "widget"}})), not_found("widget"));
  EXPECT_EQ(ask(connection_, "symbol.lookup", with({{"symbol", " Widget"}})), not_found(" Widget"));
  EXPECT_EQ(
      ask(connection_, "symbol.lookup", with({{"symbol", "Widget"}, {"force_lsp_timeout", true}})),
      error_line("VORN_LSP_TIMEOUT", "simulated lsp timeout", true, "Analyze",
                 R"({"symbol":"Widget"})"));
  // The timeout switch acts on symbol.lookup but is ignored by symbol.resolve, which returns the
  // normal hit for the same payload.
  EXPECT_EQ(
      ask(connection_, "symbol.resolve", with({{"symbol", "Widget"}, {"force_lsp_timeout", true}})),
      ok_line(WIDGET_HIT));
  // Only the JSON boolean true triggers the simulated timeout; the string "true" is ignored.
  EXPECT_EQ(ask(connection_, "symbol.lookup",
                with({{"symbol", "Widget"}, {"force_lsp_timeout", "true"}})),
            ok_line(WIDGET_HIT));
  // The symbol is validated before the switch is considered, so a number in its place gives the
  // bad-request error and not the timeout.
  EXPECT_EQ(ask(connection_, "symbol.lookup", with({{"symbol", 7}, {"force_lsp_timeout", true}})),
            error_line("COMMON_BAD_REQUEST", "missing payload.symbol", false, "Adapter", "{}"));
}

// The query is trimmed and matched without regard to case, yet echoed as sent. Both prefix hits
// score 10000 and stand in line order; BigWidget, a "contains" hit with 997, comes last.
TEST_F(StaticWarmService, FuzzyLookupRanksAndReportsTheLimit) {
  const std::string widget_class =
      R"({"file":"src/Widget.java","kind":"class","line":3,"match_type":"prefix","score":10000,)"
      R"("signature":"public class Widget {","symbol":"Widget"})";
  const std::string widget_constructor =
      R"({"file":"src/Widget.java","kind":"method","line":4,"match_type":"prefix","score":10000,)"
      R"("signature":"public Widget(int size) {","symbol":"Widget"})";
  const std::string big_widget =
      R"({"file":"src/util/BigWidget.java","kind":"class","line":1,"match_type":"contains",)"
      R"("score":997,"signature":"class BigWidget {","symbol":"BigWidget"})";
  // The null limit stands for a request without the member, see the check before it is added.
  // Zero, negative, fractional and text values give the default of 10, 500 is cut to 50, and 50
  // and 3 are kept. Only three symbols match, so each of these limits leaves the items alone and
  // changes just the reported number.
  static const struct {
    json limit;
    int effective;
  } cases[] = {
      {nullptr, 10}, {0, 10}, {-5, 10}, {2.5, 10}, {"20", 10}, {500, 50}, {50, 50}, {3, 3},
  };
  for (const auto& c : cases) {
    json payload = {{"path", tree_.path()}, {"symbol", "  WIDGET "}};
    if (!c.limit.is_null()) payload["limit"] = c.limit;
    EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", payload),
              ok_line(R"({"items":[)" + widget_class + "," + widget_constructor + "," + big_widget +
                      R"(],"limit":)" + std::to_string(c.effective) + R"(,"symbol":"  WIDGET "})"))
        << c.limit;
  }
  // A limit below the number of matches does shorten the list: with 2, the lowest-ranked BigWidget
  // drops out.
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy",
                {{"path", tree_.path()}, {"symbol", "widget"}, {"limit", 2}}),
            ok_line(R"({"items":[)" + widget_class + "," + widget_constructor +
                    R"(],"limit":2,"symbol":"widget"})"));
  // A query that is blank after trimming matches nothing, instead of matching every name as an
  // empty prefix would.
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", {{"path", tree_.path()}, {"symbol", "   "}}),
            not_found("   "));
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", {{"path", tree_.path()}, {"symbol", "zzz"}}),
            not_found("zzz"));
}

// One undecodable file in a subdirectory fails the whole request, although the wanted class sits
// in a valid file at the top. Such files are not skipped.
TEST_F(StaticWarmService, InvalidUtf8FailsEveryScan) {
  harness::TempTree bad;
  bad.write("Good.java", "class Good {\n");
  bad.write("deep/Bad.java", "class Bad {\n  // \xFF\xFE\n}\n");
  const std::string text = "stream did not contain valid UTF-8";
  json payload = {{"path", bad.path()}, {"symbol", "Good"}};
  EXPECT_EQ(ask(connection_, "repo.map", payload),
            error_line("COMMON_INTERNAL", "repo.map failed: " + text, true, "Adapter", "{}"));
  // The three exact lookups report the failure under the one name "symbol.lookup", whichever of
  // them was asked; only the fuzzy one names itself.
  static const char* const lookups[] = {"symbol.lookup", "symbol.lookup.static", "symbol.resolve"};
  for (const char* action : lookups) {
    EXPECT_EQ(ask(connection_, action, payload),
              error_line("COMMON_INTERNAL", "symbol.lookup failed: " + text, true, "Adapter", "{}"))
        << action;
  }
  EXPECT_EQ(
      ask(connection_, "symbol.lookup.fuzzy", payload),
      error_line("COMMON_INTERNAL", "symbol.lookup.fuzzy failed: " + text, true, "Adapter", "{}"));
  // A blank query makes no scan.
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", {{"path", bad.path()}, {"symbol", ""}}),
            not_found(""));
}

TEST_F(StaticWarmService, RepoMapPrefersPathAndEchoesAMissingRoot) {
  harness::TempTree single;
  // The one-line enum is reported as a class entry, and the "for" line, which has the parentheses
  // and brace of a method, must not appear under "methods".
  single.write("a/Shape.java",
               "interface Shape {\nenum Color { RED, GREEN }\n    for (int i = 0; i < n; i++) {\n");
  EXPECT_EQ(
      ask(connection_, "repo.map", {{"path", single.path()}, {"project_root", tree_.path()}}),
      ok_line(R"({"files":[{"classes":[{"line":1,"name":"Shape","signature":"interface Shape {"},)"
              R"({"line":2,"name":"Color","signature":"enum Color { RED, GREEN }"}],"methods":[],)"
              R"("path":"a/Shape.java"}],"language":"java","root":)" +
              json(single.path()).dump() + "}"));
  std::string missing = single.join("nope");
  // A "path" that is not a string is passed over in favour of "project_root". The missing
  // directory yields an empty file list and not an error.
  EXPECT_EQ(ask(connection_, "repo.map", {{"path", 3}, {"project_root", missing}}),
            ok_line(R"({"files":[],"language":"java","root":)" + json(missing).dump() + "}"));
}

TEST_F(StaticWarmService, WarmupReportsChangesSinceThePreviousWarmup) {
  harness::TempTree tree;
  std::string c = tree.write("src/C.java", "class C {}\n");
  std::string a = tree.write("A.java", "class A {}\n");
  // The extension is matched without regard to case, so B.JAVA counts. README.md does not, and
  // neither does ".java", which has no name before the dot. Reported paths are in byte order:
  // "A.java", "src/C.java", "src/deep/B.JAVA".
  std::string b = tree.write("src/deep/B.JAVA", "class B {}\n");
  tree.write("README.md", "# x\n");
  tree.write("src/.java", "");
  EXPECT_EQ(warmup_data(ask(connection_, "system.warmup", {{"project_root", tree.path()}}, "w")),
            warmup_expected(tree.path(), {a, c, b}));
  EXPECT_EQ(warmup_data(ask(connection_, "system.warmup", {{"project_root", tree.path()}}, "w")),
            warmup_expected(tree.path(), json::array()));

  struct stat st;
  ASSERT_EQ(::stat(c.c_str(), &st), 0);
  // Only the modification time moves, the content stays the same, and that is enough for C to be
  // reported. The removed A is reported too, so changed_files can name files that no longer exist,
  // and reindexed_files is 2.
  set_mtime(c, st.st_mtim.tv_sec + 7);
  std::filesystem::remove(a);
  EXPECT_EQ(warmup_data(ask(connection_, "system.warmup", {{"path", tree.path()}}, "w")),
            warmup_expected(tree.path(), {a, c}));
  // The same directory spelt differently is another snapshot.
  EXPECT_EQ(warmup_data(ask(connection_, "system.warmup", {{"path", tree.path() + "/"}}, "w")),
            warmup_expected(tree.path() + "/", {c, b}));
}

TEST_F(StaticWarmService, WarmupWalkSurvivesALinkToAnAncestor) {
  harness::TempTree tree;
  std::string a = tree.write("a/A.java", "class A {}\n");
  std::string e = tree.write("elsewhere/E.java", "class E {}\n");
  // "loop" leads back to the root of the tree, so a walk that followed links without remembering
  // directories would never end. "other" gives "elsewhere" a second path, so E.java could be
  // reported twice.
  ASSERT_EQ(::symlink("..", tree.join("a/loop").c_str()), 0);
  ASSERT_EQ(::symlink("../elsewhere", tree.join("a/other").c_str()), 0);
  // Each directory is taken once, under the first path that reaches it depth-first in
  // listing order: "elsewhere" from the top, or through "a/other" when "a" is listed first.
  std::string first;
  // Listing order is up to the file system, so the expected path is worked out at run time. Either
  // form of it sorts after "a/A.java", so the expected array keeps its order in both cases.
  for (const auto& entry : std::filesystem::directory_iterator(tree.path())) {
    std::string name = entry.path().filename();
    if (first.empty() && (name == "a" || name == "elsewhere")) first = name;
  }
  std::string e_first = first == "a" ? tree.join("a/other/E.java") : e;
  EXPECT_EQ(warmup_data(ask(connection_, "system.warmup", {{"path", tree.path()}}, "loop")),
            warmup_expected(tree.path(), {a, e_first}));
}

}  // namespace

// A root a lookup keeps answers "repo.map" from its index, written as it is encoded: the
// same bytes as the scan's answer, also for escapes, names that are not UTF-8, files without
// entries, links and an answer far longer than one write.
TEST_F(StaticWarmService, RepoMapFromTheKeptIndexIsTheScannedAnswerByteForByte) {
  // Quotes, a backslash and tabs need escaping in JSON, so the two ways of writing the answer must
  // escape them alike.
  tree_.write("odd/Quote.java",
              "class \"Q\" {}\nclass Back\\slash {\n  public void tab\t(int\ta) {\n}\n");
  tree_.write("odd/Accents.java", "public class Café {\n  void naïve(String ü) {\n");
  // The bad bytes are in the file name, not in the content, so the scan does not fail here as it
  // does for undecodable source text.
  tree_.write("odd/\xff\xfe.java", "class Lossy {\n");
  tree_.write("odd/Empty.java", "");
  tree_.write("odd/NoEntries.java", "// nothing declared here\n");
  std::string many;
  // 20 files of 3000 methods make 60000 entries of more than 60 bytes each, over 3.6 million bytes
  // in total and well past the 1 MiB asserted below.
  for (int m = 0; m < 3000; ++m) many += "  public void method" + std::to_string(m) + "(int v) {\n";
  for (int f = 0; f < 20; ++f) tree_.write("big/p" + std::to_string(f) + "/Big.java", "class Big {\n" + many);
  std::filesystem::create_symlink(tree_.join("src/Widget.java"), tree_.join("odd/Link.java"));
  // The same line, ids included, is sent both times, so the two answers can be compared without
  // removing anything.
  std::string map = harness::envelope_line("repo.map", {{"path", tree_.path()}}, "map");
  connection_.send(map + "\n");
  std::optional<std::string> scanned = connection_.read_line();
  ASSERT_TRUE(scanned);
  ASSERT_GT(scanned->size(), std::size_t{1} << 20);
  // This lookup is what makes the service keep an index for the root. It has to come after the
  // first map request; otherwise both answers would come from the index and the comparison would
  // prove nothing.
  ask(connection_, "symbol.lookup", {{"path", tree_.path()}, {"symbol", "Widget"}});
  connection_.send(map + "\n");
  std::optional<std::string> kept = connection_.read_line();
  ASSERT_TRUE(kept);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both answers, each several megabytes
  // long, on a mismatch.
  EXPECT_TRUE(*kept == *scanned) << "kept answer differs from the scanned one";
}
