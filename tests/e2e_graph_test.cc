// "graph.calls" through the built service with the real typescript-language-server.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/files.h"
#include "tests/harness.h"
#include "tests/processes.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Sends graph.calls requests to a running service over its socket and compares the JSON answers,
// mostly as whole strings. For most cases the service finds a wrapper script first on its PATH;
// the wrapper logs a line and then becomes the real language server, so the number of log lines
// tells a cached answer from a fresh one. A marker in the service's environment passes to the
// processes it starts, which lets a test wait until none is left. A project must be warmed up
// before graph.calls is accepted, so the tests warm up their temporary project first, except the
// one that checks the refusal.
const std::string FIXTURES = VORN_SOURCE_DIR "/tests/fixtures";
const char INSTALL_HINT[] =
    "typescript-language-server must be on PATH: run `npm ci` in the source folder (make deps)";

using test_support::read_file;

// The typescript-language-server that PATH names, or "".
std::string real_server() {
  // An unset PATH is treated as an empty one, because building a string from a null pointer is
  // undefined.
  std::string path = ::getenv("PATH") ? ::getenv("PATH") : "";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/typescript-language-server";
    // Directories are tried in PATH order and the first match wins, as when a shell looks up a
    // command. Empty entries are skipped: they would turn the candidate into a path directly under
    // the root directory.
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Processes other than `except` whose environment holds `marker`, zombies excluded.
std::size_t live_processes_with(const std::string& marker, pid_t except) {
  // The service carries the marker in its own environment, so its pid has to be taken out or the
  // count would never reach zero. If that pid is not in the list, std::count gives 0 and the
  // subtraction cannot wrap around.
  std::vector<pid_t> found = test_support::processes_with_environment(marker);
  return found.size() - std::count(found.begin(), found.end(), except);
}

// A service whose PATH starts with a wrapper that logs every start of the language server.
class GraphService {
 public:
  // The marker joins the test's pid and a running number, so services of parallel test processes,
  // or several in one process, do not count each other's children. The initializer of log_ calls
  // bin_.join, so bin_ has to stay declared before log_.
  GraphService()
      : marker_value_("e2e_graph_test-" + std::to_string(::getpid()) + "-" +
                      std::to_string(++count_)),
        log_(bin_.join("starts.log")) {
    // Looked up in the test's own PATH, which does not hold the wrapper. The wrapper then starts
    // the server by this path; by bare name it would find itself first and start itself again
    // without end.
    server_ = real_server();
    // The log line is written before exec, so a start counts even if the server then fails. exec
    // replaces the shell, so the server keeps the pid the service started and a signal to that pid
    // reaches the server and not a shell in front of it.
    bin_.write("typescript-language-server",
               "#!/bin/sh\necho started >> '" + log_ + "'\nexec '" + server_ + "' \"$@\"\n");
    ::chmod(bin_.join("typescript-language-server").c_str(), 0755);
    // The wrapper's folder comes first so that it hides the real server. The rest of PATH is kept
    // for the programs the server itself needs.
    std::string path = bin_.path() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "");
    service_ = std::make_unique<harness::Service>(std::vector<std::pair<std::string, std::string>>{
        {"PATH", path}, {"VORN_TEST_E2E_MARKER", marker_value_}});
    connection_ = std::make_unique<harness::Connection>(service_->port());
  }

  // Tests that need real answers assert this first, so a missing install fails with INSTALL_HINT
  // instead of with a puzzling difference in the answer.
  bool has_server() const { return !server_.empty(); }
  json send(const std::string& action, const json& payload) {
    return harness::exchange(*connection_, harness::envelope_line(action, payload));
  }
  // The total since the service was built, not since the last call. Tests therefore expect rising
  // numbers, such as 1, 1, 2, 3, and an unchanged number means no new server was started.
  std::size_t starts() const {
    std::string log = read_file(log_);
    std::size_t n = 0;
    for (auto at = log.find("started"); at != std::string::npos; at = log.find("started", at + 1))
      ++n;
    return n;
  }
  // Waits, generously, for the killed servers to go (SIGKILL takes effect asynchronously).
  bool no_server_left() const {
    std::string marker = "VORN_TEST_E2E_MARKER=" + marker_value_;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // The count is taken before the deadline is checked, so the usual case returns at once.
    // Whatever a server started itself counts too, as long as it inherited the environment.
    while (live_processes_with(marker, service_->pid()) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  // Shared by all instances and incremented before use, so the first service in a test process
  // gets number 1.
  static inline int count_ = 0;
  // Members are destroyed in reverse order: the connection closes first, then the service ends,
  // and the folder with the wrapper and its log goes last, after its users.
  harness::TempTree bin_;
  std::string marker_value_;
  std::string log_;
  std::string server_;
  std::unique_ptr<harness::Service> service_;
  std::unique_ptr<harness::Connection> connection_;
};

// Copies the contents of the fixture folder, not the folder itself, so answers name files as
// "src/app.ts". Tests edit the copy and leave the source tree alone. A failed copy throws and so
// fails the test.
void copy_fixture(const std::string& name, const harness::TempTree& tree) {
  std::filesystem::copy(FIXTURES + "/" + name, tree.path(),
                        std::filesystem::copy_options::recursive);
}

// The refusal needs no language server, so has_server is not asserted here.
TEST(GraphCallsE2e, RequiresWarmup) {
  GraphService service;
  harness::TempTree project;
  json answer = service.send("graph.calls", {{"path", project.path()}, {"symbol", "x"}});
  EXPECT_EQ(answer["status"], "error");
  EXPECT_EQ(answer["error"]["code"], "COMMON_PRECONDITION_REQUIRED");
  EXPECT_EQ(answer["error"]["message"], "method requires warmup before use");
}

TEST(GraphCallsE2e, TypeScriptCallersAreCachedUntilAScriptChanges) {
  GraphService service;
  ASSERT_TRUE(service.has_server()) << INSTALL_HINT;
  harness::TempTree project;
  copy_fixture("ts_calls", project);
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");

  json request = {{"path", project.path()}, {"symbol", "loadUser"}};
  json answer = service.send("graph.calls", request);
  ASSERT_EQ(answer["status"], "ok") << answer.dump() << "\n" << INSTALL_HINT;
  const std::string expected =
      R"({"calls":[)"
      R"({"callee":"loadUser","caller":"<module>","file":"src/app.ts","line":1},)"
      R"({"callee":"loadUser","caller":"<module>","file":"src/app.ts","line":3},)"
      R"({"callee":"loadUser","caller":"boot","file":"src/app.ts","line":11},)"
      R"({"callee":"loadUser","caller":"eager","file":"src/app.ts","line":23},)"
      R"({"callee":"loadUser","caller":"handle","file":"src/app.ts","line":17},)"
      R"({"callee":"loadUser","caller":"main","file":"src/app.ts","line":6}],)"
      R"("depth":1,"provider":"ts.lsp.calls.v1","symbol":"loadUser","truncated":false})";
  EXPECT_EQ(answer["data"].dump(), expected);
  EXPECT_EQ(service.starts(), 1u);
  EXPECT_TRUE(service.no_server_left());

  // Served from the cache: no new server.
  EXPECT_EQ(service.send("graph.calls", request)["data"].dump(), expected);
  project.write("NOTES.md", "# not a script\n");
  EXPECT_EQ(service.send("graph.calls", request)["data"].dump(), expected);
  EXPECT_EQ(service.starts(), 1u);

  // A changed script file makes the next call ask the server again.
  std::ofstream(project.join("src/users.ts"), std::ios::app) << "// touched\n";
  // The comment was appended at the end of the file, so no line number moves and the answer stays
  // the same. Only the start count can show that the server was asked again.
  EXPECT_EQ(service.send("graph.calls", request)["data"].dump(), expected);
  EXPECT_EQ(service.starts(), 2u);

  // Depth 2 is its own entry, answered with the direct callers only.
  json deeper =
      service.send("graph.calls", {{"path", project.path()}, {"symbol", "user"}, {"depth", 2}});
  // The request says "user" and the answer says "User", so the symbol in the answer is the name
  // found and not an echo. With depth 2 asked and one level given, truncated is true.
  EXPECT_EQ(deeper["data"].dump(),
            R"({"calls":[)"
            R"({"callee":"User","caller":"loadUser","file":"src/users.ts","line":5},)"
            R"({"callee":"User","caller":"loadUser","file":"src/users.ts","line":6}],)"
            R"("depth":2,"provider":"ts.lsp.calls.v1","symbol":"User","truncated":true})");
  EXPECT_EQ(service.starts(), 3u);
  EXPECT_TRUE(service.no_server_left());
}

// A root the lookups keep tells the cache what changed through its events instead of a
// walk: a file the server does not read keeps the cached answer, and every change the walk
// would see (a script file edited, a configuration file added, a script in a new folder)
// asks the server again.
TEST(GraphCallsE2e, CacheOfAKeptRootFollowsItsEvents) {
  // The lookup of "Nothing" is expected to fail; it is made for its effect on the root, so it has
  // to come before the first graph.calls.
  GraphService service;
  ASSERT_TRUE(service.has_server()) << INSTALL_HINT;
  harness::TempTree project;
  copy_fixture("ts_calls", project);
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");
  // A lookup keeps the root.
  ASSERT_EQ(service.send("symbol.lookup", {{"path", project.path()}, {"symbol", "Nothing"}})
                ["status"],
            "error");
  json request = {{"path", project.path()}, {"symbol", "loadUser"}};
  std::string first = service.send("graph.calls", request)["data"].dump();
  EXPECT_EQ(service.starts(), 1u);
  // The field starts holds the expected total after the step, including the start made by the
  // first request above.
  struct Step {
    const char* line;
    std::function<void()> change;
    std::size_t starts;
  };
  // The order matters because the totals build on each other: a new step that causes a start
  // raises the number of all steps after it.
  const Step steps[] = {
      {"unchanged", [] {}, 1},
      {"a file the server does not read", [&] { project.write("NOTES.md", "# notes\n"); }, 1},
      {"a script edited",
       [&] { std::ofstream(project.join("src/users.ts"), std::ios::app) << "// touched\n"; }, 2},
      {"a configuration file added", [&] { project.write("tsconfig.json", "{}\n"); }, 3},
      {"a script in a new folder", [&] { project.write("lib/deep/more.ts", "export {};\n"); }, 4},
  };
  for (const Step& step : steps) {
    // The request follows the change without a pause, so the service has to notice the change
    // before it trusts its cached answer. None of the changes touches a caller of loadUser, hence
    // the same answer throughout.
    step.change();
    EXPECT_EQ(service.send("graph.calls", request)["data"].dump(), first) << step.line;
    EXPECT_EQ(service.starts(), step.starts) << step.line;
  }
}

TEST(GraphCallsE2e, CallHierarchyModeBesideTheTextualAnswer) {
  GraphService service;
  ASSERT_TRUE(service.has_server()) << INSTALL_HINT;
  harness::TempTree project;
  copy_fixture("ts_hierarchy", project);
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");

  // The textual answer, whether "mode" is absent, "textual" or not a string.
  const std::string textual =
      R"({"calls":[)"
      R"({"callee":"record","caller":"<module>","file":"src/app.ts","line":1},)"
      R"({"callee":"record","caller":"<module>","file":"src/lib.ts","line":7},)"
      R"({"callee":"record","caller":"middle","file":"src/app.ts","line":20}],)"
      R"("depth":1,"provider":"ts.lsp.calls.v1","symbol":"record","truncated":false})";
  // The null value stands for leaving the key out. All three forms must share one cache entry,
  // which the single start checked after the loop proves.
  for (json mode : {json(), json("textual"), json(true)}) {
    json request = {{"path", project.path()}, {"symbol", "record"}};
    if (!mode.is_null()) request["mode"] = mode;
    json answer = service.send("graph.calls", request);
    EXPECT_EQ(answer["data"].dump(), textual) << mode.dump() << " " << answer.dump();
  }
  EXPECT_EQ(service.starts(), 1u);

  json semantic = service.send(
      "graph.calls",
      {{"path", project.path()}, {"symbol", "record"}, {"depth", 2}, {"mode", "call_hierarchy"}});
  EXPECT_EQ(semantic["data"].dump(),
            R"({"calls":[)"
            R"({"callee":"record","caller":"middle","file":"src/app.ts","level":1,"line":20},)"
            R"({"callee":"record","caller":"save","file":"src/lib.ts","level":1,"line":7},)"
            R"({"callee":"middle","caller":"top","file":"src/app.ts","level":2,"line":15},)"
            R"({"callee":"save","caller":"top","file":"src/app.ts","level":2,"line":16}],)"
            R"("depth":2,"provider":"ts.lsp.callhierarchy.v1","symbol":"record","truncated":true})")
      << semantic.dump();
  // The textual answer cached for the same symbol does not serve this mode, so a second server
  // starts.
  EXPECT_EQ(service.starts(), 2u);

  // A string that names no mode is refused, unlike a value that is not a string, which falls back
  // to the textual mode.
  json bad = service.send("graph.calls",
                          {{"path", project.path()}, {"symbol", "record"}, {"mode", "calls"}});
  EXPECT_EQ(bad["error"]["code"], "COMMON_BAD_REQUEST");
  EXPECT_EQ(bad["error"]["message"],
            "unsupported payload.mode: expected \"textual\" or \"call_hierarchy\"");

  // The call-hierarchy server is kept: another symbol is asked of the same server.
  json again = service.send(
      "graph.calls", {{"path", project.path()}, {"symbol", "middle"}, {"mode", "call_hierarchy"}});
  EXPECT_EQ(again["data"].dump(),
            R"({"calls":[{"callee":"middle","caller":"top","file":"src/app.ts","level":1,"line":15}],)"
            R"("depth":1,"provider":"ts.lsp.callhierarchy.v1","symbol":"middle","truncated":true})")
      << again.dump();
  // Still 2, since the kept server answered. For that reason no_server_left does not belong after
  // a call_hierarchy request: it would wait its 30 seconds and return false.
  EXPECT_EQ(service.starts(), 2u);
}

TEST(GraphCallsE2e, CallHierarchySaysWhenTheTextOccursElsewhereButNothingCalls) {
  GraphService service;
  ASSERT_TRUE(service.has_server()) << INSTALL_HINT;
  harness::TempTree project;
  // An empty configuration makes both files part of one project, although neither imports the
  // other.
  project.write("tsconfig.json", "{}\n");
  project.write("lib.ts", "export function lonely() {\n  return 1;\n}\nexport function alone() {}\n");
  project.write("notes.ts", "export const note = \"lonely\";\n");
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");
  const struct {
    const char* symbol;
    std::string expected;
  } cases[] = {
      // The text in another file, no call anywhere: where the declaration followed is.
      {"lonely",
       R"({"calls":[],"depth":1,"no_callers":{"file":"lib.ts","line":1,"other_files_with_text":1},)"
       R"("provider":"ts.lsp.callhierarchy.v1","symbol":"lonely","truncated":false})"},
      // The text in the declaration's file only: the plain empty answer.
      {"alone",
       R"({"calls":[],"depth":1,"provider":"ts.lsp.callhierarchy.v1","symbol":"alone","truncated":false})"},
  };
  for (const auto& c : cases) {
    json answer = service.send(
        "graph.calls", {{"path", project.path()}, {"symbol", c.symbol}, {"mode", "call_hierarchy"}});
    EXPECT_EQ(answer["data"].dump(), c.expected) << answer.dump();
  }
  // The textual mode answers as it always has.
  json textual = service.send("graph.calls", {{"path", project.path()}, {"symbol", "lonely"}});
  EXPECT_EQ(textual["data"].dump(),
            R"({"calls":[],"depth":1,"provider":"ts.lsp.calls.v1","symbol":"lonely","truncated":false})")
      << textual.dump();
}

TEST(GraphCallsE2e, JavaScriptProject) {
  GraphService service;
  ASSERT_TRUE(service.has_server()) << INSTALL_HINT;
  harness::TempTree project;
  copy_fixture("js_calls", project);
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");
  json answer =
      service.send("graph.calls", {{"path", project.path()}, {"symbol", "greet"}, {"depth", 0}});
  EXPECT_EQ(answer["data"].dump(),
            R"({"calls":[)"
            R"({"callee":"greet","caller":"<module>","file":"main.js","line":1},)"
            R"({"callee":"greet","caller":"run","file":"main.js","line":6},)"
            R"({"callee":"greet","caller":"welcome","file":"main.js","line":3}],)"
            R"("depth":0,"provider":"ts.lsp.calls.v1","symbol":"greet","truncated":false})")
      << answer.dump();
  EXPECT_TRUE(service.no_server_left());
}

TEST(GraphCallsE2e, JavaProjectAnswersWithoutServer) {
  GraphService service;
  harness::TempTree project;
  project.write("src/Main.java", "class Main { void run() {} }\n");
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");
  json answer =
      service.send("graph.calls", {{"path", project.path()}, {"symbol", "run"}, {"depth", 2}});
  EXPECT_EQ(
      answer["data"].dump(),
      R"({"calls":[],"depth":2,"language":"java","provider":"vorn.graph.calls.v0","symbol":"run","truncated":false})");
  // The textual mode's empty answer for Java is given without starting the wrapper, so this test
  // passes on a machine without the TypeScript server.
  EXPECT_EQ(service.starts(), 0u);
}

TEST(GraphCallsE2e, JavaCallHierarchyThroughTheCompiler) {
  GraphService service;
  harness::TempTree project;
  copy_fixture("java_callers", project);
  ASSERT_EQ(service.send("system.warmup", {{"path", project.path()}})["status"], "ok");
  json answer = service.send("graph.calls", {{"path", project.path()},
                                             {"symbol", "Shape.draw"},
                                             {"depth", 2},
                                             {"mode", "call_hierarchy"}});
  EXPECT_EQ(answer["data"].dump(),
            R"({"calls":[)"
            R"({"callee":"use","caller":"top","file":"src/app/User.java","level":2,"line":15},)"
            R"({"callee":"Shape.draw","caller":"use","file":"src/app/User.java","level":1,"line":9}],)"
            R"("depth":2,"provider":"java.compiler.callhierarchy.v1","symbol":"Shape.draw",)"
            R"("truncated":false,"unresolved":1})")
      << answer.dump();
  // The server stays warm: the next symbol is answered by the same analysis.
  json next = service.send("graph.calls", {{"path", project.path()},
                                           {"symbol", "User.use"},
                                           {"mode", "call_hierarchy"}});
  // Compares the calls alone, so the other fields of this answer are not pinned.
  EXPECT_EQ(next["data"]["calls"].dump(),
            R"([{"callee":"User.use","caller":"top","file":"src/app/User.java","level":1,"line":15}])")
      << next.dump();
  // The textual mode keeps its placeholder for Java.
  json textual =
      service.send("graph.calls", {{"path", project.path()}, {"symbol", "draw"}, {"depth", 1}});
  EXPECT_EQ(
      textual["data"].dump(),
      R"({"calls":[],"depth":1,"language":"java","provider":"vorn.graph.calls.v0","symbol":"draw","truncated":false})");
}

TEST(GraphCallsE2e, MissingServerIsUnavailable) {
  harness::TempTree empty_bin;
  // Built directly instead of through GraphService, whose wrapper would be found as a server. This
  // PATH replaces the whole search path with one empty folder.
  harness::Service service({{"PATH", empty_bin.path()}});
  harness::Connection connection(service.port());
  harness::TempTree project;
  project.write("index.ts", "export const x = 1;\n");
  // Warmup succeeds without a language server; the lack of one shows first in graph.calls.
  ASSERT_EQ(
      harness::exchange(connection, harness::envelope_line("system.warmup",
                                                           {{"path", project.path()}}))["status"],
      "ok");
  json answer = harness::exchange(
      connection,
      harness::envelope_line("graph.calls", {{"path", project.path()}, {"symbol", "x"}}));
  // The project path is pasted into the expected JSON as it is, which matches as long as the
  // temporary path holds no character that JSON escapes, such as a quote or a backslash.
  EXPECT_EQ(
      answer["error"].dump(),
      R"({"code":"VORN_LSP_UNAVAILABLE","details":{"language":"typescript","project_root":")" +
          project.path() +
          R"(","symbol":"x"},"message":"typescript language server unavailable","node":"Analyze","retryable":true})");
  EXPECT_EQ(answer["status"], "error");
}

}  // namespace
