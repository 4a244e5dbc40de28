// "mode":"syntax" of repo.map and the symbol lookups, end to end over TCP against the built
// service.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "tests/answer_lines.h"
#include "tests/harness.h"

namespace {

using nlohmann::json;
using test_support::error_line;
using test_support::ok_line;

// Sends one request and waits for one line, so answers are paired with requests by order alone. A
// timeout or a closed connection becomes the text "<no answer>", which then shows up in the failed
// comparison instead of ending the test with an exception.
std::string ask(harness::Connection& connection, std::string_view action, const json& payload) {
  connection.send(harness::envelope_line(action, payload) + "\n");
  return connection.read_line().value_or("<no answer>");
}

// The symbol goes through json(...).dump() so that it arrives quoted and escaped: zzz becomes
// "zzz" inside the details object.
std::string not_found(const std::string& symbol) {
  return error_line("VORN_SYMBOL_NOT_FOUND", "symbol not found", false, "Analyze",
                    R"j({"symbol":)j" + json(symbol).dump() + "}");
}

constexpr std::string_view SHAPES_JAVA =
    "package app;\n"
    "/** A class for listing shapes. */\n"
    "public class Shapes {\n"
    "  static byte[] read(Path p)\n"
    "      throws IOException {\n"
    "    synchronized (p) { return null; }\n"
    "  }\n"
    "  class Inner { void read() {} }\n"
    "}\n";
// The arrow function held by a class field counts as the method onClick, while obj and the read()
// inside its object literal are expected in no answer.
constexpr std::string_view VIEW_TS =
    "export class View {\n"
    "  onClick = () => {};\n"
    "}\n"
    "const obj = { read() {} };\n";
// Gives "read" a match in a second language, so the lookups also show how matches from several
// files are ordered.
constexpr std::string_view TOOLS_PY =
    "class Reader:\n"
    "    def read(self):\n"
    "        pass\n";

// One service process is shared by the whole suite, while each test gets its own connection and
// its own source tree. Tests therefore must not leave state in the service that another one would
// notice.
class SyntaxService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = std::make_unique<harness::Service>();
    gate_ = std::make_unique<harness::TempTree>();
    harness::Connection connection(service_->port());
    ask(connection, "system.warmup", {{"path", gate_->join("missing")}});
  }
  static void TearDownTestSuite() {
    // The service is killed and waited for before the tree whose path it was given is released.
    service_.reset();
    gate_.reset();
  }
  // Besides the three sources with declarations, the tree holds files that must each drop out for
  // a different reason. empty.js declares nothing and appears neither under files nor under
  // skipped.
  void SetUp() override {
    tree_.write("src/Shapes.java", SHAPES_JAVA);
    tree_.write("web/view.ts", VIEW_TS);
    tree_.write("tools.py", TOOLS_PY);
    tree_.write("empty.js", "// nothing declared\n");
    // E9 opens a three-byte sequence in UTF-8, but a space follows, so the file cannot be decoded.
    // The space also ends the hex escape in the C++ literal.
    tree_.write("bad/Latin.java", "class Latin { /* \xE9 */ }\n");
    // The same name, hidden, stands here and under .git, so a single lookup of it shows that
    // neither directory is searched.
    tree_.write("node_modules/dep/index.js", "function hidden() {}\n");
    tree_.write(".git/hook.py", "def hidden(): pass\n");
    tree_.write("README.md", "class NotSource {}\n");
  }

  // Keys in `extra` replace those already in the payload, so a test could also override the path.
  json with(json extra) const {
    json payload = {{"path", tree_.path()}};
    payload.update(extra);
    return payload;
  }

  static std::unique_ptr<harness::Service> service_;
  static std::unique_ptr<harness::TempTree> gate_;
  // Dereferences service_ while the fixture is being constructed, which works because gtest runs
  // SetUpTestSuite before it constructs the first test object.
  harness::Connection connection_{service_->port()};
  harness::TempTree tree_;
};

std::unique_ptr<harness::Service> SyntaxService::service_;
std::unique_ptr<harness::TempTree> SyntaxService::gate_;

TEST_F(SyntaxService, RepoMapListsDeclarationsByPathAndTheSkippedFiles) {
  EXPECT_EQ(
      ask(connection_, "repo.map", with({{"mode", "syntax"}})),
      ok_line(
          R"j({"files":[)j"
          R"j({"declarations":[)j"
          R"j({"container":"","end_line":9,"kind":"class","line":3,"name":"Shapes","signature":"public class Shapes {"},)j"
          R"j({"container":"Shapes","end_line":7,"kind":"method","line":4,"name":"read","signature":"static byte[] read(Path p)"},)j"
          R"j({"container":"Shapes","end_line":8,"kind":"class","line":8,"name":"Inner","signature":"class Inner { void read() {} }"},)j"
          R"j({"container":"Shapes.Inner","end_line":8,"kind":"method","line":8,"name":"read","signature":"class Inner { void read() {} }"}],)j"
          R"j("language":"java","path":"src/Shapes.java"},)j"
          R"j({"declarations":[)j"
          R"j({"container":"","end_line":3,"kind":"class","line":1,"name":"Reader","signature":"class Reader:"},)j"
          R"j({"container":"Reader","end_line":3,"kind":"method","line":2,"name":"read","signature":"def read(self):"}],)j"
          R"j("language":"python","path":"tools.py"},)j"
          R"j({"declarations":[)j"
          R"j({"container":"","end_line":3,"kind":"class","line":1,"name":"View","signature":"export class View {"},)j"
          R"j({"container":"View","end_line":2,"kind":"method","line":2,"name":"onClick","signature":"onClick = () => {};"}],)j"
          R"j("language":"typescript","path":"web/view.ts"}],)j"
          R"j("mode":"syntax","skipped":[{"error":"stream did not contain valid UTF-8","path":"bad/Latin.java"}]})j"));
}

TEST_F(SyntaxService, AbsentOrRegexModeIsTodaysAnswerAndAnyOtherStringIsRefused) {
  harness::TempTree java;
  java.write("Widget.java", "public class Widget {\n    public void render() {\n    }\n}\n");
  static const char* const actions[] = {"repo.map", "symbol.lookup", "symbol.lookup.static",
                                        "symbol.resolve", "symbol.lookup.fuzzy"};
  for (const char* action : actions) {
    // The same payload serves all five actions; the symbol is sent to repo.map as well.
    json plain = {{"path", java.path()}, {"symbol", "render"}};
    std::string today = ask(connection_, action, plain);
    // Without this check two identical error answers would satisfy the comparisons below.
    EXPECT_NE(today.find(R"j("status":"ok")j"), std::string::npos) << action << ": " << today;
    // A mode that is not a string counts as absent, even the array holding "syntax"; only strings
    // are judged by their value.
    for (json mode : {json("regex"), json(7), json(nullptr), json::array({"syntax"})}) {
      json payload = plain;
      payload["mode"] = mode;
      EXPECT_EQ(ask(connection_, action, payload), today) << action << " " << mode;
    }
    // The value is matched exactly: a capital letter is enough to be refused, and an empty string
    // is not the same as no mode.
    for (const char* mode : {"Syntax", "", "tree-sitter"}) {
      json payload = plain;
      payload["mode"] = mode;
      EXPECT_EQ(ask(connection_, action, payload),
                error_line("COMMON_BAD_REQUEST",
                           R"j(unsupported payload.mode: expected "regex" or "syntax")j", false,
                           "Adapter", "{}"))
          << action << " " << mode;
    }
  }
}

TEST_F(SyntaxService, LookupsMatchNamesAndDottedContainers) {
  const std::string shapes_read =
      R"j({"container":"Shapes","end_line":7,"file":"src/Shapes.java","kind":"method",)j"
      R"j("language":"java","line":4,"name":"read","signature":"static byte[] read(Path p)"})j";
  const std::string inner_read =
      R"j({"container":"Shapes.Inner","end_line":8,"file":"src/Shapes.java","kind":"method",)j"
      R"j("language":"java","line":8,"name":"read","signature":"class Inner { void read() {} }"})j";
  const std::string reader_read =
      R"j({"container":"Reader","end_line":3,"file":"tools.py","kind":"method",)j"
      R"j("language":"python","line":2,"name":"read","signature":"def read(self):"})j";
  // The three actions must give identical answers in this mode, so they share the expected texts.
  for (const char* action : {"symbol.lookup", "symbol.lookup.static", "symbol.resolve"}) {
    EXPECT_EQ(ask(connection_, action, with({{"mode", "syntax"}, {"symbol", "read"}})),
              ok_line(R"j({"matches":[)j" + shapes_read + "," + inner_read + "," + reader_read +
                      R"j(],"mode":"syntax","symbol":"read","total":3})j"))
        << action;
    // The limit shortens the list only; total still counts the three matches found.
    EXPECT_EQ(ask(connection_, action, with({{"mode", "syntax"}, {"symbol", "read"}, {"limit", 1}})),
              ok_line(R"j({"matches":[)j" + shapes_read +
                      R"j(],"mode":"syntax","symbol":"read","total":3})j"))
        << action;
    // A dotted symbol is compared with the end of the container path in whole segments.
    // "Inner.read" fits Shapes.Inner, whereas "nner.read" below fits nothing although it is a
    // textual suffix.
    EXPECT_EQ(ask(connection_, action, with({{"mode", "syntax"}, {"symbol", "Inner.read"}})),
              ok_line(R"j({"matches":[)j" + inner_read +
                      R"j(],"mode":"syntax","symbol":"Inner.read","total":1})j"))
        << action;
    EXPECT_EQ(ask(connection_, action, with({{"mode", "syntax"}, {"symbol", "Shapes.Inner.read"}})),
              ok_line(R"j({"matches":[)j" + inner_read +
                      R"j(],"mode":"syntax","symbol":"Shapes.Inner.read","total":1})j"))
        << action;
    // Each name is absent for its own reason: a cut segment, directories left out of the search, a
    // variable rather than a listed declaration, a word from a comment, and a file that is not
    // source code.
    for (const char* missing : {"nner.read", "hidden", "obj", "for", "NotSource"}) {
      EXPECT_EQ(ask(connection_, action, with({{"mode", "syntax"}, {"symbol", missing}})),
                not_found(missing))
          << action << " " << missing;
    }
  }
}

TEST_F(SyntaxService, FuzzyLookupRanksDeclarations) {
  // " READ" finds read, so case and the leading space do not matter for matching, yet the answer
  // echoes the symbol unchanged. Equal scores keep the order of path and line. The class Reader
  // starts with the same letters but is not among the three items.
  EXPECT_EQ(
      ask(connection_, "symbol.lookup.fuzzy",
          with({{"mode", "syntax"}, {"symbol", " READ"}, {"limit", 3}})),
      ok_line(
          R"j({"items":[)j"
          R"j({"container":"Shapes","end_line":7,"file":"src/Shapes.java","kind":"method","language":"java","line":4,"match_type":"prefix","name":"read","score":10000,"signature":"static byte[] read(Path p)"},)j"
          R"j({"container":"Shapes.Inner","end_line":8,"file":"src/Shapes.java","kind":"method","language":"java","line":8,"match_type":"prefix","name":"read","score":10000,"signature":"class Inner { void read() {} }"},)j"
          R"j({"container":"Reader","end_line":3,"file":"tools.py","kind":"method","language":"python","line":2,"match_type":"prefix","name":"read","score":10000,"signature":"def read(self):"}],)j"
          R"j("limit":3,"mode":"syntax","symbol":" READ"})j"));
  // Finding nothing is an error here too, not an empty items list.
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", with({{"mode", "syntax"}, {"symbol", "zzz"}})),
            not_found("zzz"));
  // A symbol of blanks alone gets the same error, with the blank kept in its details.
  EXPECT_EQ(ask(connection_, "symbol.lookup.fuzzy", with({{"mode", "syntax"}, {"symbol", " "}})),
            not_found(" "));
}

}  // namespace
