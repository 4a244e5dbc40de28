/*
 * Checks call graph queries from symbol choice to cached answer, partly against a scripted fake
 * language server and partly against the real TypeScript server. A fake server takes its script
 * from the environment that fake() sets, and can record what the client sends, so tests count
 * "initialize" messages to tell a computed answer from a cached one. Graphs are compared as text,
 * through graph_text(). Processes started here carry a marker in their environment, which
 * no_server_left() uses to see that they are gone. Tests that must compute again use a fresh
 * directory, another depth or a changed script file, since the cache lives as long as the process.
 */
#include "engine/call_graph.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/call_hierarchy.h"
#include "engine/computation_gate.h"
#include "engine/kept_index.h"
#include "engine/project_fingerprint.h"
#include "engine/script_files.h"
#include "engine/symbol_ranking.h"
#include "engine/textual_callers.h"
#include "engine/warm_servers.h"
#include "engine/lsp_session.h"
#include "json/json_reader.h"
#include "tests/files.h"
#include "tests/processes.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using namespace std::chrono_literals;

const std::string FAKE_LSP = VORN_BINARY_DIR "/fake_lsp";
const LanguageServer& TYPESCRIPT = *find_language_server("typescript");
// A scripted server that hangs instead of ending in order is given this long before it is
// killed, rather than the bound a real server has.
constexpr std::chrono::milliseconds FAKE_SHUTDOWN{300};
const std::string FIXTURES = VORN_SOURCE_DIR "/tests/fixtures";
// The program named here is not meant to exist, so a query that tries to start a server fails. A
// test that passes this launch and still gets a graph shows that no server was needed.
const ServerLaunch NO_SERVER{"no-such-language-server", 1s};
const char INSTALL_HINT[] =
    "typescript-language-server must be on PATH: run `npm ci` in the source folder (make deps)";

using TempDir = test_support::TempTree;

using test_support::read_file;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Every process this test starts inherits the marker, so leftovers can be found in /proc.
const std::string& process_marker() {
  // A function-local static runs the marking once, on the first call. That call has to come before
  // the first server starts, which is why fake() makes it and why tests of the real server open
  // with process_marker().
  static const std::string marker = test_support::mark_started_processes("VORN_TEST_GRAPH_MARKER", "call_graph_test");
  return marker;
}

std::size_t live_processes_with_marker() {
  return test_support::processes_with_environment(process_marker()).size();
}

// SIGKILL takes effect asynchronously: wait, generously, for the killed processes to go.
// Servers kept warm between queries are stopped first.
bool no_server_left() {
  // A warm server is alive on purpose and carries the marker, so without this stop the loop below
  // would wait for it until the deadline.
  stop_warm_servers();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (live_processes_with_marker() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One line for each edge, in the order of the graph, so comparing texts also checks the sorting.
// The level is written only when it is above 0: the expected textual edges end at the line number,
// those of call hierarchy in "@1", "@2" and so on.
std::string edges_text(const CallGraph& graph) {
  std::string out;
  for (const CallEdge& e : graph.calls) {
    out += e.caller + " " + e.callee + " " + e.file + ":" + std::to_string(e.line);
    if (e.level > 0) out += " @" + std::to_string(e.level);
    out += "\n";
  }
  return out;
}

// Turns a failure into text as well, so one string comparison covers both outcomes. A plain
// CallGraph can be passed, since it converts to a Result.
std::string graph_text(const Result<CallGraph>& graph) {
  if (!graph) return "error " + graph.error().text;
  return "symbol=" + graph->symbol + " depth=" + std::to_string(graph->depth) +
         " provider=" + graph->provider + " truncated=" + (graph->truncated ? "true" : "false") +
         "\n" + edges_text(*graph);
}

// Sets the script in this process's environment, for the servers started afterwards to inherit.
// The setting is shared by the whole process: call this before starting threads, as
// IdenticalConcurrentQueriesComputeOnce does. It takes effect even when the query it is an
// argument of is then answered from the cache.
ServerLaunch fake(const std::string& script, const std::string& record = "",
                  std::chrono::milliseconds timeout = 30s) {
  process_marker();
  ::setenv("FAKE_LSP_SCRIPT", script.c_str(), 1);
  // An empty record must remove the variable, or a server of this test would go on writing to the
  // file named by an earlier call.
  if (record.empty()) {
    ::unsetenv("FAKE_LSP_RECORD");
  } else {
    ::setenv("FAKE_LSP_RECORD", record.c_str(), 1);
  }
  return ServerLaunch{FAKE_LSP, timeout, LSP_SESSION_CEILING, FAKE_SHUTDOWN};
}

// A copy of a fixture project in a fresh directory.
void copy_fixture(const std::string& name, const TempDir& dir) {
  // Tests may edit the copy without touching the fixture. The cache key starts with the root, so a
  // fresh directory also keeps apart two tests that ask the same question of the same fixture.
  std::filesystem::copy(FIXTURES + "/" + name, dir.path(),
                        std::filesystem::copy_options::recursive);
}

// The expected scores show three bands. An exact match gives 20000 whatever the case; a prefix
// gives 10000 less the rest of the name, so "userService" has 7 letters after "user" and scores
// 9993. A match further in starts from 1000: "loadUser" scores 996, where 4 is both the offset of
// the match and the number of extra letters.
TEST(CallGraph, MatchScoreRanksExactThenPrefixThenContainment) {
  EXPECT_EQ(match_score("User", "user"), 20000);
  EXPECT_EQ(match_score("userService", "user"), 9993);
  EXPECT_EQ(match_score("loadUser", "user"), 996);
  EXPECT_EQ(match_score("account", "user"), 0);
  // Here the match lies 1001 characters in, more than the 1000 its band starts from. The score
  // must then drop to zero or below, not wrap round to a large number.
  EXPECT_LE(match_score("a" + std::string(1000, 'x') + "user", "user"), 0);
  // Lower-casing letter by letter would turn the last capital sigma into the ordinary small one,
  // and the names would differ in their last letter. They count as equal only if the position in
  // the word is considered or both small forms are treated alike.
  EXPECT_EQ(match_score("\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"),
            20000);  // final sigma
  EXPECT_GT(match_score("fetch", "fetch"), match_score("fetchA", "fetch"));
  EXPECT_GT(match_score("fetchA", "fetch"), match_score("prefetch", "fetch"));
}

TEST(CallGraph, FingerprintFollowsScriptFilesOnly) {
  TempDir dir;
  std::string script = dir.write("src/a.ts", "export const a = 1;\n");
  auto before = project_fingerprint(TYPESCRIPT, dir.path());
  EXPECT_EQ(project_fingerprint(TYPESCRIPT, dir.path()), before);
  dir.write("README.md", "notes");
  // Extensions are matched by case, so "B.TS" leaves the fingerprint as it was.
  dir.write("src/B.TS", "not a script by its extension");
  EXPECT_EQ(project_fingerprint(TYPESCRIPT, dir.path()), before);

  // The access time is left alone and the modification time gets a fixed value, which the second
  // utimensat() call below can restore exactly.
  timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
  // The content is untouched, so the new modification time alone has to change the fingerprint.
  auto retimed = project_fingerprint(TYPESCRIPT, dir.path());
  EXPECT_NE(retimed, before);

  dir.write("src/a.ts", "export const a = 12;\n");
  // The file is now one byte longer, and putting the same modification time back means that the
  // difference must come from something other than that time.
  ASSERT_EQ(::utimensat(AT_FDCWD, script.c_str(), times, 0), 0);
  auto resized = project_fingerprint(TYPESCRIPT, dir.path());
  EXPECT_NE(resized, retimed);

  std::string added = dir.write("lib/c.jsx", "x");
  auto with_added = project_fingerprint(TYPESCRIPT, dir.path());
  EXPECT_NE(with_added, resized);
  std::filesystem::remove(added);
  EXPECT_NE(project_fingerprint(TYPESCRIPT, dir.path()), with_added);
}

// The blanks include U+3000, the ideographic space, so trimming has to know more than ASCII. The
// depth is 3 and yet truncated is false: a blank query is not cut off, because there is nothing to
// follow.
TEST(CallGraph, BlankSymbolAnswersAtOnce) {
  TempDir dir;
  dir.write("a.ts", "x");
  EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), " \t\xe3\x80\x80 ", 3, NO_SERVER)),
            "symbol= depth=3 provider=ts.lsp.calls.v1 truncated=false\n");
}

// A tree without script files gets an empty graph, not an error, and so does a root that does not
// exist. The textual mode finds one level of callers, so depths 0 and 1 are complete while depth 2
// is reported as truncated even without edges. The spaces around "main" must be gone from the
// answer.
TEST(CallGraph, NoScriptFileStartsNoServer) {
  TempDir dir;
  dir.write("src/Main.java", "class Main {}");
  static const struct {
    uint64_t depth;
    const char* truncated;
  } cases[] = {{0, "false"}, {1, "false"}, {2, "true"}};
  for (const auto& c : cases) {
    for (const std::string& root : {dir.path(), dir.path() + "/missing"}) {
      EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, root, "  main ", c.depth, NO_SERVER)),
                "symbol=main depth=" + std::to_string(c.depth) +
                    " provider=ts.lsp.calls.v1 truncated=" + c.truncated + "\n")
          << root << " " << c.depth;
    }
  }
}

// Ends the conversation at successive points and checks both the error text and that no process
// survives. The scripts follow the client's order: "initialize" is request 1, then three messages
// are read, the last being "workspace/symbol" as request 2, and the references request comes after
// its answer. In the symbol's answer, character 16 is where the name starts in "export function
// a". Failures are not cached, so the same query reaches a server in each case.
TEST(CallGraph, ServerFailureAtEachStepIsReturnedAndNothingIsLeft) {
  TempDir dir;
  dir.write("a.ts", "export function a() {}\n");
  std::string symbol_answer =
      "send {\"id\":2,\"result\":[{\"kind\":12,\"name\":\"a\",\"location\":{\"uri\":\"file://" + dir.path() +
      "/a.ts\",\"range\":{\"start\":{\"line\":0,\"character\":16}}}}]}";
  static const char EOF_TEXT[] = "error LSP_TIMEOUT: unexpected EOF from language server";
  const struct {
    const char* step;
    std::string script;
    std::string expected;
  } cases[] = {
      {"output closed at the start", "close_stdout\nread\nexit 0", EOF_TEXT},
      {"during initialize", "read\nexit 0", EOF_TEXT},
      {"during workspace/symbol", "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\nexit 0",
       EOF_TEXT},
      {"during references",
       "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\n" + symbol_answer + "\nread\nexit 0",
       EOF_TEXT},
      {"error answer",
       "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\n"
       "send {\"id\":2,\"error\":{\"code\":-32603,\"message\":\"No Project.\"}}\nhang",
       R"(error LSP_INTERNAL: {"code":-32603,"message":"No Project."})"},
      // The server goes on, with nothing behind it: its answers say nothing.
      {"its engine ended",
       "read\nsend {\"id\":1,\"result\":{}}\n"
       "send {\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":1,"
       "\"message\":\"[lspserver] FATAL ERROR: Reached heap limit Allocation failed - JavaScript "
       "heap out of memory\"}}\n"
       "send {\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{\"type\":1,"
       "\"message\":\"[lspserver] [tsclient] [tsserver] Exited. Code: null. Signal: SIGABRT\\nmore\"}}\n"
       "read\nread\nread\nsend {\"id\":2,\"result\":[]}\nhang",
       "error LSP_INTERNAL: the server's engine ended: [tsserver] Exited. Code: null. Signal: "
       "SIGABRT (it ran out of memory)"},
      {"garbage", "read\nraw Content-Length: 2\\r\\n\\r\\n{]\nhang",
       "error " + json::read_json("{]").error->text()},
      {"crash of a helper left behind", "grandchild\nread\nexit 0", EOF_TEXT},
      {"a helper that left the server's session", "escaping_grandchild\nread\nexit 0",
       EOF_TEXT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(c.script))), c.expected)
        << c.step;
    // Checked inside the loop, so a leftover is reported with the step that caused it.
    EXPECT_TRUE(no_server_left()) << c.step;
  }
}

// The timeout is cut to 300 ms, because both scripts run into it by design. In the second case the
// server's exit is not enough to end the wait: the pipe reaches its end only when the last process
// holding it closes it.
TEST(CallGraph, SilentServerTimesOut) {
  TempDir dir;
  dir.write("a.ts", "x");
  // The second server exits, but a helper it left behind holds its output open.
  for (const char* script : {"read\nhang", "grandchild_with_pipes\nread\nexit 0"}) {
    Result<CallGraph> graph = call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(script, "", 300ms));
    ASSERT_FALSE(graph) << script;
    // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(graph.error().text.rfind("LSP_TIMEOUT: ", 0), 0u) << graph.error().text;
    EXPECT_TRUE(no_server_left()) << script;
  }
}

TEST(CallGraph, ChoosesTheBestSymbolAndBuildsSortedDistinctEdges) {
  TempDir dir;
  // The dependency's file is not the one opened first, so it is opened for the references.
  std::string lib = dir.write("node_modules/lib/index.ts",
                              "export function fetchA() {}\nexport function fetchB() {}\n");
  std::string app = dir.write("app.ts",
                              "fetchB();\n"
                              "function zeta() { fetchB(); fetchB(); }\n"
                              "function alpha() {\n"
                              "  fetchB();\n"
                              "}\n");
  TempDir records;
  std::string record = records.path() + "/received";
  std::string lib_uri = file_uri(lib);
  std::string app_uri = file_uri(app);
  auto ref = [](const std::string& uri, int line) {
    return "{\"uri\":\"" + uri + "\",\"range\":{\"start\":{\"line\":" + std::to_string(line) +
           ",\"character\":2}}}";
  };
  std::string script =
      "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\n"
      "send {\"id\":2,\"result\":[{\"name\":\"prefetch\",\"location\":{\"uri\":\"" +
      lib_uri + "\"}},{\"kind\":12,\"name\":\"fetchA\",\"location\":{\"uri\":\"" + lib_uri +
      "\",\"range\":{\"start\":{\"line\":0,\"character\":16}}}},{\"kind\":12,\"name\":\"fetchB\",\"location\":{"
      "\"uri\":\"" +
      lib_uri +
      "\",\"range\":{\"start\":{\"line\":1,\"character\":16}}}},{\"name\":\"fetch\"}]}\n"
      "read\nread\nsend {\"id\":3,\"result\":[" +
      ref(app_uri, 3) + "," + ref(app_uri, 1) + "," + ref(app_uri, 1) + "," + ref(app_uri, 0) +
      "," + ref("file:///elsewhere/x.ts", 4) + "]}\nhang";
  Result<CallGraph> graph = call_graph_with(TYPESCRIPT, dir.path(), "fetch", 2, fake(script, record));
  // Edges are sorted by caller first and then by file. The reference outside the root keeps its
  // absolute path, and as its caller cannot be read from a file that does not exist, it falls to
  // <module>.
  EXPECT_EQ(graph_text(graph),
            "symbol=fetchB depth=2 provider=ts.lsp.calls.v1 truncated=true\n"
            "<module> fetchB /elsewhere/x.ts:5\n"
            "<module> fetchB app.ts:1\n"
            "alpha fetchB app.ts:4\n"
            "zeta fetchB app.ts:2\n");
  // The symbol's file is opened before the references are asked for, the first one only once.
  std::string received = read_file(record);
  // app.ts is opened for the symbol request and the library's file for the references, which makes
  // two. A file opened twice would raise this count.
  EXPECT_EQ(count_of(received, "\"method\":\"textDocument/didOpen\""), 2u);
  EXPECT_EQ(count_of(received, "\"uri\":\"" + lib_uri + "\",\"version\":1"), 1u);
  EXPECT_NE(
      received.find(R"("position":{"character":16,"line":1},"textDocument":{"uri":")" + lib_uri),
      std::string::npos);
  EXPECT_TRUE(no_server_left());
}

// A textual-mode server whose workspace/symbol finds nothing: the graph has no edge.
const std::string NO_REFERENCES_SCRIPT =
    "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\nsend {\"id\":2,\"result\":[]}\nhang";

// How a test root is watched for changes: walked for its fingerprint, or kept by the
// lookups, whose file events give it.
enum class RootWatch { walked, kept };

// Makes the lookups keep `root` (or checks that they do not) before a test queries it.
void watch_root(const std::string& root, RootWatch watch) {
  // Asking for a symbol is what makes the lookups keep the root; the second assertion confirms it.
  // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
  // here.
  if (watch == RootWatch::kept) {
    ASSERT_TRUE(kept_lookup_symbol(root, "a").has_value());
    ASSERT_TRUE(kept_generation(root).has_value());
  } else {
    ASSERT_FALSE(kept_generation(root).has_value());
  }
}

// The number of server starts shows which queries were computed. Repeating a query or adding
// notes.md leaves it alone, while another depth, an edited script, a new script and a new
// tsconfig.json each add one, from 1 up to 5. The kept root must behave as the walked one,
// although its fingerprint comes from file events.
TEST(CallGraph, CachesUntilAScriptFileChanges) {
  for (RootWatch watch : {RootWatch::walked, RootWatch::kept}) {
    SCOPED_TRACE(watch == RootWatch::kept ? "kept root" : "walked root");
    TempDir dir;
    TempDir records;
    dir.write("a.ts", "export function a() {}\n");
    watch_root(dir.path(), watch);
    std::string record = records.path() + "/received";
    const std::string& script = NO_REFERENCES_SCRIPT;
    // The closing quote is part of the needle, so the "initialized" notification is not counted as
    // another start.
    auto starts = [&] { return count_of(read_file(record), "\"method\":\"initialize\""); };
    auto run = [&](uint64_t depth) {
      return graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", depth, fake(script, record)));
    };

    std::string first = run(1);
    EXPECT_EQ(first, "symbol=a depth=1 provider=ts.lsp.calls.v1 truncated=false\n");
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(run(1), first);
    EXPECT_EQ(starts(), 1u);
    dir.write("notes.md", "# not a script");
    EXPECT_EQ(run(1), first);
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(run(2), "symbol=a depth=2 provider=ts.lsp.calls.v1 truncated=true\n");
    EXPECT_EQ(starts(), 2u);
    dir.write("a.ts", "export function a() { return 1; }\n");
    // The text is the same as before the edit, so only the number of starts can show that the
    // graph was computed again.
    EXPECT_EQ(run(1), first);
    EXPECT_EQ(starts(), 3u);
    dir.write("b.js", "x");
    EXPECT_EQ(run(1), first);
    EXPECT_EQ(starts(), 4u);
    dir.write("sub/tsconfig.json", "{}");
    EXPECT_EQ(run(1), first);
    EXPECT_EQ(starts(), 5u);
    EXPECT_TRUE(no_server_left());
    // Kept roots belong to the process, so they are dropped before the directory goes away and
    // before another test runs.
    drop_kept_indexes();
  }
}

// The encoder of the test below: the graph's text after how many times it was called.
std::atomic<int> encodes{0};
// The number in front tells which call made a text. An answer that still begins with "1" after a
// later query was therefore taken from the cache, not encoded again.
std::string numbered_graph_text(const CallGraph& graph) {
  return std::to_string(++encodes) + " " + graph_text(graph);
}

// Follows one cache entry through both kinds of query. The first query stores a graph without a
// text, the next adds the text to it, and a query for the graph afterwards must neither drop that
// text nor start a server.
TEST(CallGraph, TheAnswerTextIsMadeOnceForEachComputedGraph) {
  for (RootWatch watch : {RootWatch::walked, RootWatch::kept}) {
    SCOPED_TRACE(watch == RootWatch::kept ? "kept root" : "walked root");
    TempDir dir;
    TempDir records;
    dir.write("a.ts", "export function a() {}\n");
    watch_root(dir.path(), watch);
    std::string record = records.path() + "/received";
    const std::string& script = NO_REFERENCES_SCRIPT;
    auto starts = [&] { return count_of(read_file(record), "\"method\":\"initialize\""); };
    auto text = [&](const std::string& symbol) -> std::string {
      Result<std::string> answer =
          encoded_call_graph_with(TYPESCRIPT, dir.path(), symbol, 1, fake(script, record),
                                  CallGraphMode::textual, numbered_graph_text);
      return answer ? *answer : "error " + answer.error().text;
    };
    const std::string GRAPH = "symbol=a depth=1 provider=ts.lsp.calls.v1 truncated=false\n";
    encodes = 0;

    // A graph computed for the records gets its text when a text is first asked for.
    EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(script, record))),
              GRAPH);
    EXPECT_EQ(text("a"), "1 " + GRAPH);
    // Trimming comes before the key is made, so " a " finds the entry of "a" and its text numbered
    // 1.
    EXPECT_EQ(text(" a "), "1 " + GRAPH);
    EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(script, record))),
              GRAPH);
    EXPECT_EQ(starts(), 1u);
    // One call of the encoder has served two queries for the text.
    EXPECT_EQ(encodes, 1);
    // A changed script file: computed and written anew, never the old text.
    dir.write("a.ts", "export function a() { return 2; }\n");
    EXPECT_EQ(text("a"), "2 " + GRAPH);
    EXPECT_EQ(text("a"), "2 " + GRAPH);
    EXPECT_EQ(starts(), 2u);
    // A blank query is written each time and starts no server.
    EXPECT_EQ(text(" "), "3 symbol= depth=1 provider=ts.lsp.calls.v1 truncated=false\n");
    EXPECT_EQ(starts(), 2u);
    EXPECT_TRUE(no_server_left());
    drop_kept_indexes();
  }
}

// Both queries have the same key and the same tree. If the first failure were stored, the second
// would return it and never reach the fake server. Its null result also shows that a server may
// answer "workspace/symbol" with null instead of an empty list.
TEST(CallGraph, FailureIsNotCached) {
  TempDir dir;
  dir.write("a.ts", "x");
  Result<CallGraph> failed = call_graph_with(TYPESCRIPT, dir.path(), "a", 1, NO_SERVER);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text.rfind("LSP_UNAVAILABLE: ", 0), 0u);
  std::string script =
      "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\nsend "
      "{\"id\":2,\"result\":null}\nhang";
  EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(script))),
            "symbol=a depth=1 provider=ts.lsp.calls.v1 truncated=false\n");
}

TEST(CallGraph, RealServerOnTypeScriptProject) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_calls", dir);
  // The spaces around the name check trimming on the way to a real server as well.
  Result<CallGraph> graph = call_graph(dir.path(), "typescript", " loadUser ", 1);
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  // In textual mode import lines are references too and appear with <module> as the caller.
  EXPECT_EQ(graph_text(graph),
            "symbol=loadUser depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
            "<module> loadUser src/app.ts:1\n"
            "<module> loadUser src/app.ts:3\n"
            "boot loadUser src/app.ts:11\n"
            "eager loadUser src/app.ts:23\n"
            "handle loadUser src/app.ts:17\n"
            "main loadUser src/app.ts:6\n");
  EXPECT_TRUE(no_server_left());

  // "user" names userService by prefix (9993) and User exactly (20000).
  Result<CallGraph> user = call_graph(dir.path(), "typescript", "user", 2);
  ASSERT_TRUE(user) << user.error().text;
  EXPECT_EQ(graph_text(user),
            "symbol=User depth=2 provider=ts.lsp.calls.v1 truncated=true\n"
            "loadUser User src/users.ts:5\n"
            "loadUser User src/users.ts:6\n");
  EXPECT_TRUE(no_server_left());
}

TEST(CallGraph, RealServerOnJavaScriptProject) {
  process_marker();
  TempDir dir;
  copy_fixture("js_calls", dir);
  Result<CallGraph> graph = call_graph(dir.path(), "typescript", "greet", 1);
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  EXPECT_EQ(graph_text(graph),
            "symbol=greet depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
            "<module> greet main.js:1\n"
            "run greet main.js:6\n"
            "welcome greet main.js:3\n");
  EXPECT_TRUE(no_server_left());
}

// Two symbols share the exact name, and the property is listed last. The rule that the later of
// two equals wins would pick it and give a graph without edges, so the kind of symbol has to
// decide first.
TEST(CallGraph, RealServerCallHierarchyFollowsTheFunctionNotALaterPropertyOfItsName) {
  process_marker();
  TempDir dir;
  copy_fixture("js_host", dir);
  // No project configuration; the server lists the function and, after it, the property
  // `host.createProgram` that a wrapper is assigned to, which nothing calls.
  Result<CallGraph> graph =
      call_graph(dir.path(), "javascript", "createProgram", 2, CallGraphMode::call_hierarchy);
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  EXPECT_EQ(graph_text(graph),
            "symbol=createProgram depth=2 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
            "<module> compile program.js:16 @2\n"
            "compile createProgram program.js:6 @1\n");
  EXPECT_TRUE(no_server_left());
}

// A name the server does not know is not a failure: the graph has no edges and carries the query
// itself as its symbol.
TEST(CallGraph, RealServerWithoutMatchingSymbol) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_calls", dir);
  Result<CallGraph> graph = call_graph(dir.path(), "typescript", "zzzNothingLikeThis", 1);
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  EXPECT_EQ(graph_text(graph),
            "symbol=zzzNothingLikeThis depth=1 provider=ts.lsp.calls.v1 truncated=false\n");
  EXPECT_TRUE(no_server_left());
}

// The answer of a fake server to "workspace/symbol" (request 2): `names`, each declared at
// line 0 of `uri`, in this order.
std::string symbol_answer(const std::string& uri, const std::vector<std::string>& names) {
  std::string entries;
  for (const std::string& name : names) {
    if (!entries.empty()) entries += ",";
    entries += "{\"kind\":12,\"name\":\"" + name + "\",\"location\":{\"uri\":\"" + uri +
               "\",\"range\":{\"start\":{\"line\":0,\"character\":0}}}}";
  }
  return "send {\"id\":2,\"result\":[" + entries + "]}";
}

// Calls best_symbol() directly, without a server, to fix the order of the tie-breaks. The names
// all score the same for "f". The exact spelling decides first, as the last row shows, where a
// variable named "f" beats a function named "F"; then a callable kind wins wherever it is listed;
// and of two that are still equal, the later one is taken.
TEST(CallGraph, AmongEqualNamesACallableKindWins) {
  auto symbol = [](const char* name, uint64_t kind, const char* uri) {
    return SymbolInfo{name, uri, 0, 0, kind};
  };
  const struct {
    const char* row;
    std::vector<SymbolInfo> listed;  // in the server's order
    const char* chosen_uri;
  } cases[] = {
      {"a function before an import binding",
       {symbol("f", SYMBOL_KIND_FUNCTION, "file:///lib.ts"), symbol("f", 13, "file:///use.ts")},
       "file:///lib.ts"},
      {"a destructured local after the method",
       {symbol("f", SYMBOL_KIND_METHOD, "file:///a.ts"), symbol("f", 14, "file:///test.ts")},
       "file:///a.ts"},
      {"a class after a property", {symbol("f", 7, "file:///x.ts"), symbol("f", 5, "file:///c.ts")},
       "file:///c.ts"},
      {"two functions: the later", {symbol("f", 12, "file:///1.ts"), symbol("f", 12, "file:///2.ts")},
       "file:///2.ts"},
      {"the exact spelling first", {symbol("F", 12, "file:///1.ts"), symbol("f", 13, "file:///2.ts")},
       "file:///2.ts"},
  };
  for (const auto& c : cases) {
    std::optional<SymbolInfo> best = best_symbol(c.listed, "f");
    ASSERT_TRUE(best) << c.row;
    EXPECT_EQ(best->uri, c.chosen_uri) << c.row;
  }
}

// The symbols have the same kind, so spelling and score decide alone. For "monotonictime" neither
// spelling is exact and the later is taken. For "Fetch", "fetch" scores 20000 as an exact match in
// another case and beats "Fetch2", which scores 9999, although the capital of "Fetch2" agrees with
// the query.
TEST(CallGraph, AmongEqualScoresTheExactSpellingWins) {
  TempDir dir;
  std::string uri = file_uri(dir.write("time.ts", "export function monotonicTime() {}\n"));
  const struct {
    const char* query;
    std::vector<std::string> listed;  // in the server's order
    const char* chosen;
  } cases[] = {
      {"monotonicTime", {"monotonicTime", "MonotonicTime"}, "monotonicTime"},
      {"MonotonicTime", {"MonotonicTime", "monotonicTime"}, "MonotonicTime"},
      {"monotonictime", {"monotonicTime", "MonotonicTime"}, "MonotonicTime"},  // the later
      {"fetch", {"fetch", "Fetch2"}, "fetch"},  // a higher score still comes first
      {"Fetch", {"fetch", "Fetch2"}, "fetch"},
  };
  // The queries differ at least in letter case and the cache key keeps the case, so each of them
  // reaches a server with its own script.
  for (const auto& c : cases) {
    std::string script = "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\n" +
                         symbol_answer(uri, c.listed) + "\nsend {\"id\":3,\"result\":[]}\nhang";
    Result<CallGraph> graph = call_graph_with(TYPESCRIPT, dir.path(), c.query, 1, fake(script));
    ASSERT_TRUE(graph) << graph.error().text;
    EXPECT_EQ(graph->symbol, c.chosen) << c.query;
  }
}

TEST(CallGraph, OpensTheFilesThatContainTheQuery) {
  TempDir records;
  std::string record = records.path() + "/received";
  TempDir dir;
  // The names read from the record are cut after this base and a slash, so it has to be spelled
  // exactly as in the URIs the client sends. That is why the path is made canonical.
  std::string base = file_uri(std::filesystem::canonical(dir.path()).string());
  // Answers first, then reads what the client sends: every open, the symbol request and the
  // references request. `symbol_file` is where the server says the symbol is declared;
  // empty: the server knows no such symbol.
  auto opened = [&](const std::string& query, const std::string& symbol_file,
                    const char* kind = "12") {
    std::string symbols = "[]";
    if (!symbol_file.empty()) {
      symbols = R"([{"name":")" + query + R"(","kind":)" + kind + R"(,"location":{"uri":")" + base + "/" +
                symbol_file + R"(","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}}}}])";
    }
    std::string script = "read\nsend {\"id\":1,\"result\":{}}\nsend {\"id\":2,\"result\":" +
                         symbols + "}\n";
    // Nothing more to say: to the references, or to the symbol asked again from each open
    // document.
    for (int id = 3; id < 24; ++id) script += "send {\"id\":" + std::to_string(id) + ",\"result\":[]}\n";
    for (int i = 0; i < 40; ++i) script += "read\n";
    script += "hang";
    ::unlink(record.c_str());
    // A new tree each time, so nothing is answered from the cache.
    static int round = 0;
    dir.write("src/round.ts", "// " + std::to_string(++round) + "\n");
    EXPECT_TRUE(call_graph_with(TYPESCRIPT, dir.path(), query, 1, fake(script, record)));
    std::string received = read_file(record);
    std::vector<std::string> files;
    static const std::string URI = "\"uri\":\"";
    // For each open message, takes the URI that follows it and keeps the part after the base, up
    // to the closing quote. Repeated opens would stay in the list as duplicates and make the
    // comparison fail.
    for (auto at = received.find("textDocument/didOpen"); at != std::string::npos;
         at = received.find("textDocument/didOpen", at + 1)) {
      auto uri = received.find(URI, at) + URI.size() + base.size() + 1;
      files.push_back(received.substr(uri, received.find('"', uri) - uri));
    }
    // Sorted because the test fixes which files are opened, not in what order.
    std::sort(files.begin(), files.end());
    return files;
  };
  // Files that declare, import or bind the name, and files that only mention it.
  dir.write("src/def.ts", "export function loadItem(id: string): Item {\n  return items[id];\n}\n");
  dir.write("src/imp.ts", "import {\n  other,\n  loadItem,\n} from \"./def\";\n");
  dir.write("src/req.js", "const { loadItem } = require(\"./def\");\n");
  dir.write("src/prop.js", "module.exports = { loadItem: load };\n");
  // This file only calls the name, once with a capital, so it should be opened for the references
  // but not for choosing the symbol.
  dir.write("src/a.ts", "const x = LoadItem();\nif (loadItem(1)) {\n}\n");
  dir.write("src/b.ts", "const y = other();\n");
  dir.write("lib/c.jsx", "// LOADITEM\n");
  // An underscore makes this another name, so the file must not turn up in a list for "loadItem".
  dir.write("lib/d.js", "load_item();\n");
  // Declares the name but lies in node_modules, so it is in none of the expected lists.
  dir.write("node_modules/pkg/e.ts", "export function loadItem() {}\n");
  dir.write("notes.md", "loadItem");
  ASSERT_EQ(::mkfifo(dir.path("src/pipe.ts").c_str(), 0644), 0);  // skipped, not waited on
  // The symbol is chosen among the projects of the files that bind it.
  EXPECT_EQ(opened("loadItem", ""),
            (std::vector<std::string>{"src/def.ts", "src/imp.ts", "src/prop.js", "src/req.js"}));
  // Once it is, every file that mentions the name in any case is opened too.
  EXPECT_EQ(opened("loadItem", "src/def.ts"),
            (std::vector<std::string>{"lib/c.jsx", "src/a.ts", "src/def.ts", "src/imp.ts",
                                      "src/prop.js", "src/req.js"}));
  // A method is called through a receiver: a file that never has ".loadItem" cannot call it.
  dir.write("src/member.ts", "export const z = store?.loadItem(2);\n");
  // With the method kind, src/a.ts and lib/c.jsx drop out, as neither has a dot before the name.
  // The optional call "store?.loadItem(2)" does have one and counts. The files that bind the name
  // stay, with or without a receiver.
  EXPECT_EQ(opened("loadItem", "src/def.ts", "6"),
            (std::vector<std::string>{"src/def.ts", "src/imp.ts", "src/member.ts", "src/prop.js",
                                      "src/req.js"}));
  std::filesystem::remove(dir.path("src/member.ts"));
  // Full lower case: the Kelvin sign lower-cases to the letter k.
  dir.write("src/k.ts",
            "const \xe2\x84\xaa"
            "ey = 1;\n");
  // Nothing binds "key": the first script file is opened to choose the symbol.
  std::vector<std::string> key_files = opened("key", "src/b.ts");
  // The Kelvin sign takes three bytes in UTF-8 and the letter k one, so a comparison of bytes, or
  // one that folds ASCII only, would miss this file. It has to be opened exactly once.
  EXPECT_EQ(std::count(key_files.begin(), key_files.end(), "src/k.ts"), 1) << key_files.size();
  // No file binds the query: the first script file outside node_modules is opened.
  for (const char* query : {"nowhere", "load_item"}) {
    std::vector<std::string> fallback = opened(query, "");
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].find("node_modules/"), std::string::npos) << fallback[0];
  }
}

TEST(CallGraph, OpensAtMostTheBoundOfFiles) {
  TempDir dir;
  // The condition is <=, so the tree has one file more than the bound, and all of them declare the
  // symbol.
  for (std::size_t i = 0; i <= MATCHING_FILES_MAX_COUNT; ++i) {
    dir.write("src/f" + std::to_string(i) + ".ts", "export function tick() {}\n");
  }
  TempDir records;
  std::string record = records.path() + "/received";
  std::string script =
      "read\nsend {\"id\":1,\"result\":{}}\nsend {\"id\":2,\"result\":[{\"name\":\"tick\","
      "\"kind\":12,\"location\":{\"uri\":\"" +
      file_uri(std::filesystem::canonical(dir.path("src/f0.ts")).string()) +
      "\",\"range\":{\"start\":{\"line\":0,\"character\":16}}}}]}\n"
      "send {\"id\":3,\"result\":[]}\n";
  // The server has to read every open for the record to show it. The six extra reads leave room
  // for the other messages of the conversation, and for an open too many, which would then be
  // counted.
  for (std::size_t i = 0; i < MATCHING_FILES_MAX_COUNT + 6; ++i) script += "read\n";
  script += "hang";
  ASSERT_TRUE(call_graph_with(TYPESCRIPT, dir.path(), "tick", 1, fake(script, record)));
  EXPECT_EQ(count_of(read_file(record), "textDocument/didOpen"), MATCHING_FILES_MAX_COUNT);
}

// These files decide which sources belong to a project, so a change in one can change the graph
// without any script changing. The names that count are tsconfig.json, jsconfig.json and tsconfig
// with one more part, as in tsconfig.build.json. An empty part, a prefix or a further extension
// does not count.
TEST(CallGraph, ProjectConfigurationsCountAsScriptFiles) {
  TempDir dir;
  dir.write("src/a.ts", "export const a = 1;\n");
  const struct {
    const char* file;
    bool counts;
  } cases[] = {
      {"tsconfig.json", true},       {"packages/p/jsconfig.json", true},
      {"tsconfig.build.json", true}, {"packages/p/tsconfig.base.json", true},
      {"package.json", false},       {"tsconfig.json.bak", false},
      {"tsconfig..json", false},     {"my-tsconfig.json", false},
  };
  for (const auto& c : cases) {
    // The files pile up from case to case, so the comparison is with the fingerprint just before
    // this one was added.
    auto before = project_fingerprint(TYPESCRIPT, dir.path());
    dir.write(c.file, "{}");
    auto added = project_fingerprint(TYPESCRIPT, dir.path());
    EXPECT_EQ(added != before, c.counts) << c.file << " added";
    dir.write(c.file, "{ \"include\": [\"src\"] }");
    EXPECT_EQ(project_fingerprint(TYPESCRIPT, dir.path()) != added, c.counts) << c.file << " edited";
  }
}

TEST(CallGraph, IdenticalConcurrentQueriesComputeOnce) {
  TempDir dir;
  dir.write("a.ts", "export function a() {}\n");
  TempDir records;
  std::string record = records.path() + "/received";
  // The server takes a while to answer, so the queries overlap.
  std::string script =
      "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\nsleep 500\n"
      "send {\"id\":2,\"result\":[]}\nhang";
  // Made once, before the threads exist, because fake() changes the environment of the whole
  // process.
  ServerLaunch launch = fake(script, record);
  // Sized in advance: each thread writes through a reference to its own element, which growing the
  // vector would invalidate.
  std::vector<std::string> answers(6);
  std::vector<std::thread> threads;
  for (std::string& answer : answers) {
    threads.emplace_back([&] { answer = graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 7, launch)); });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& answer : answers) {
    EXPECT_EQ(answer, "symbol=a depth=7 provider=ts.lsp.calls.v1 truncated=true\n");
  }
  // The query that gets its turn first computes. The others wait at the gate, look in the cache
  // again and find the stored graph, so a single server was started for the six answers.
  EXPECT_EQ(count_of(read_file(record), "\"method\":\"initialize\""), 1u);
  EXPECT_TRUE(no_server_left());
}

// Each case runs on a fresh copy of its fixture at depth 1, in textual mode. The two spellings in
// ts_case must lead to different symbols: the function has the caller stamp, while the type is
// also mentioned inside the function itself.
TEST(CallGraph, RealServerFindsCallersAcrossFilesPackagesAndSpellings) {
  process_marker();
  const struct {
    const char* fixture;
    const char* query;
    const char* expected;
  } cases[] = {
      // Callers in files that do not import each other.
      {"ts_scattered", "tally",
       "symbol=tally depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
       "<module> tally east.ts:1\n"
       "<module> tally north.ts:1\n"
       "<module> tally south.ts:1\n"
       "<module> tally west.ts:1\n"
       "eastCount tally east.ts:4\n"
       "northCount tally north.ts:4\n"
       "southCount tally south.ts:4\n"
       "westCount tally west.ts:4\n"},
      // Two packages, each with its own tsconfig.json, under one root.
      {"ts_packages", "shout",
       "symbol=shout depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
       "<module> shout packages/alpha/src/greeter.ts:1\n"
       "greetLoudly shout packages/alpha/src/greeter.ts:4\n"},
      {"ts_packages", "whisper",
       "symbol=whisper depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
       "<module> whisper packages/beta/src/quiet.ts:1\n"
       "hush whisper packages/beta/src/quiet.ts:4\n"},
      // A function and a type whose names differ only in letter case.
      {"ts_case", "monotonicTime",
       "symbol=monotonicTime depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
       "<module> monotonicTime clock.ts:1\n"
       "stamp monotonicTime clock.ts:4\n"},
      {"ts_case", "MonotonicTime",
       "symbol=MonotonicTime depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
       "<module> MonotonicTime clock.ts:1\n"
       "monotonicTime MonotonicTime time.ts:3\n"
       "stamp MonotonicTime clock.ts:4\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    copy_fixture(c.fixture, dir);
    Result<CallGraph> graph = call_graph(dir.path(), "typescript", c.query, 1);
    ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
    EXPECT_EQ(graph_text(graph), c.expected) << c.fixture << " " << c.query;
  }
  EXPECT_TRUE(no_server_left());
}

TEST(CallGraph, RealServerLeavesNothingInTheTemporaryFolder) {
  process_marker();
  TempDir dir;
  TempDir tmp;
  copy_fixture("ts_calls", dir);
  // The lambda limits the changed TMPDIR to the query. The variable is put back on return, so the
  // directories of the test itself are not affected.
  Result<CallGraph> graph = [&] {
    test_support::ScopedVariable private_tmp("TMPDIR", tmp.path());
    return call_graph(dir.path(), "typescript", "eager", 1);
  }();
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  // This has to come before the folder is listed: it also stops a warm server, which may still be
  // using temporary files until it ends.
  EXPECT_TRUE(no_server_left());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path())) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The process groups of the live processes this test started.
std::set<pid_t> live_server_groups() {
  std::set<pid_t> groups;
  for (const test_support::Process& p : test_support::live_processes()) {
    if (p.environment.find(process_marker()) == std::string::npos) continue;
    if (p.group > 0 && p.group != ::getpgrp()) groups.insert(p.group);
  }
  return groups;
}

// Starts two queries more than the gate allows and samples how many server groups are alive. The
// depths 100, 101 and so on make the keys differ; with equal keys the queries would share one
// computation and the bound would not be reached. All must still get the full answer, whether they
// waited or not.
TEST(CallGraph, RealServersAboveTheBoundWaitTheirTurn) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_calls", dir);
  const unsigned limit = concurrent_computation_limit();
  ASSERT_GE(limit, 1u);
  ASSERT_LE(limit, 8u);
  // Distinct keys (the depth differs), so every query computes.
  const unsigned queries = limit + 2;
  std::vector<std::string> answers(queries);
  std::atomic<bool> done{false};
  std::size_t most_groups = 0;
  std::thread watcher([&] {
    // Sampling every 2 ms can miss a short peak, so the highest count is a lower estimate of what
    // was running.
    while (!done) {
      most_groups = std::max(most_groups, live_server_groups().size());
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < queries; ++i) {
    // The index is captured by value, since the loop changes it while the thread runs.
    threads.emplace_back(
        [&, i] { answers[i] = graph_text(call_graph(dir.path(), "typescript", "loadUser", 100 + i)); });
  }
  for (std::thread& t : threads) t.join();
  done = true;
  // `most_groups` is a plain variable written by the watcher. Joining it first is what makes the
  // reads below free of a race.
  watcher.join();
  for (unsigned i = 0; i < queries; ++i) {
    EXPECT_EQ(answers[i], "symbol=loadUser depth=" + std::to_string(100 + i) +
                              " provider=ts.lsp.calls.v1 truncated=true\n"
                              "<module> loadUser src/app.ts:1\n"
                              "<module> loadUser src/app.ts:3\n"
                              "boot loadUser src/app.ts:11\n"
                              "eager loadUser src/app.ts:23\n"
                              "handle loadUser src/app.ts:17\n"
                              "main loadUser src/app.ts:6\n")
        << i;
  }
  // Shows that the watcher saw a server at all; otherwise the upper bound would hold with a count
  // of zero.
  EXPECT_GE(most_groups, 1u);
  EXPECT_LE(most_groups, limit);
  EXPECT_TRUE(no_server_left());
}

// The number after "@" is the distance from the queried symbol, and truncated says whether callers
// remain beyond the depth. "record" shows both: depth 1 gives middle and save, depth 2 adds their
// caller top and is still cut off, depth 3 reaches <module> and is complete. Edges are sorted by
// caller, not by level, so an "@3" line can come first. Depth 0 is answered with the edges of
// depth 1.
TEST(CallGraph, RealServerCallHierarchyNamesTheCallerOfEveryCallSite) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_hierarchy", dir);
  const struct {
    const char* query;
    uint64_t depth;
    const char* expected;
  } cases[] = {
      // A generic function, called in a callback, by a typed arrow function and after a
      // function's closing brace; the import line is no call.
      {"identity", 1,
       "symbol=identity depth=1 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "<module> identity src/app.ts:12 @1\n"
       "format identity src/lib.ts:15 @1\n"
       "run identity src/app.ts:5 @1\n"},
      {"identity", 0,
       "symbol=identity depth=0 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "<module> identity src/app.ts:12 @1\n"
       "format identity src/lib.ts:15 @1\n"
       "run identity src/app.ts:5 @1\n"},
      {"identity", 2,
       "symbol=identity depth=2 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
       "<module> identity src/app.ts:12 @1\n"
       "<module> format src/app.ts:24 @2\n"
       "format identity src/lib.ts:15 @1\n"
       "run identity src/app.ts:5 @1\n"},
      // A method with a return-type annotation; a chain for depths 1 to 3.
      {"record", 1,
       "symbol=record depth=1 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "middle record src/app.ts:20 @1\n"
       "save record src/lib.ts:7 @1\n"},
      {"record", 2,
       "symbol=record depth=2 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "middle record src/app.ts:20 @1\n"
       "save record src/lib.ts:7 @1\n"
       "top middle src/app.ts:15 @2\n"
       "top save src/app.ts:16 @2\n"},
      {"record", 3,
       "symbol=record depth=3 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
       "<module> top src/app.ts:23 @3\n"
       "middle record src/app.ts:20 @1\n"
       "save record src/lib.ts:7 @1\n"
       "top middle src/app.ts:15 @2\n"
       "top save src/app.ts:16 @2\n"},
      // A recursive function is not asked about twice.
      {"countdown", 3,
       "symbol=countdown depth=3 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
       "<module> countdown src/app.ts:24 @1\n"
       "countdown countdown src/lib.ts:18 @1\n"},
      // A constructor call is a call of the class.
      {"Store", 2,
       "symbol=Store depth=2 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "setup Store src/app.ts:10 @1\n"
       "top setup src/app.ts:16 @2\n"},
  };
  for (const auto& c : cases) {
    Result<CallGraph> graph =
        call_graph(dir.path(), "typescript", c.query, c.depth, CallGraphMode::call_hierarchy);
    ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
    EXPECT_EQ(graph_text(graph), c.expected) << c.query << " " << c.depth;
  }
  // The textual answer for the same tree is the references' with their textual callers.
  EXPECT_EQ(graph_text(call_graph(dir.path(), "typescript", "record", 1)),
            "symbol=record depth=1 provider=ts.lsp.calls.v1 truncated=false\n"
            "<module> record src/app.ts:1\n"
            "<module> record src/lib.ts:7\n"
            "middle record src/app.ts:20\n");
  EXPECT_TRUE(no_server_left());
}

// At depth 2 the function second calls both outer and step on one line, which makes two edges that
// differ only in the callee. It is called itself from the top level, so depth 2 is truncated and
// depth 3 is not; first has no caller and adds nothing further.
TEST(CallGraph, RealServerCallHierarchyExpandsEachLevelAsTheFirst) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_levels", dir);
  // No project configuration: the server knows the files that are open. An overloaded
  // function and a method call `inner`; their callers are in files that never mention
  // `inner`, one through a re-export.
  const struct {
    uint64_t depth;
    const char* expected;
  } cases[] = {
      {2,
       "symbol=inner depth=2 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "first outer src/use_a.ts:4 @2\n"
       "outer inner src/ops.ts:6 @1\n"
       "second outer src/use_b.ts:4 @2\n"
       "second step src/use_b.ts:4 @2\n"
       "step inner src/ops.ts:11 @1\n"},
      {3,
       "symbol=inner depth=3 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
       "<module> second src/use_b.ts:7 @3\n"
       "first outer src/use_a.ts:4 @2\n"
       "outer inner src/ops.ts:6 @1\n"
       "second outer src/use_b.ts:4 @2\n"
       "second step src/use_b.ts:4 @2\n"
       "step inner src/ops.ts:11 @1\n"},
  };
  for (const auto& c : cases) {
    Result<CallGraph> graph =
        call_graph(dir.path(), "typescript", "inner", c.depth, CallGraphMode::call_hierarchy);
    ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
    EXPECT_EQ(graph_text(graph), c.expected) << c.depth;
  }
  EXPECT_TRUE(no_server_left());
}

TEST(CallGraph, RealServerCallHierarchyFindsCallersInEveryProjectOfTheTree) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_references", dir);
  // Three projects with references between them: the server's incoming calls of a method of
  // `core` come from `core` alone; the calls from `app` and `cli` come from the references,
  // each placed in its caller. A type naming the method and the import lines are no calls;
  // a method read as a property (`.bind`) is one, as the server counts it in its own project.
  const struct {
    const char* query;
    uint64_t depth;
    const char* expected;
  } cases[] = {
      {"generateUid", 1,
       "symbol=generateUid depth=1 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "<module> generateUid packages/cli/src/run.ts:6 @1\n"
       "borrow generateUid packages/app/src/main.ts:12 @1\n"
       "crawl generateUid packages/core/src/scope.ts:10 @1\n"
       "start generateUid packages/app/src/main.ts:4 @1\n"
       "twice generateUid packages/app/src/main.ts:8 @1\n"},
      {"generateUid", 3,
       "symbol=generateUid depth=3 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
       "<module> generateUid packages/cli/src/run.ts:6 @1\n"
       "borrow generateUid packages/app/src/main.ts:12 @1\n"
       "crawl generateUid packages/core/src/scope.ts:10 @1\n"
       "run twice packages/cli/src/run.ts:9 @2\n"
       "start generateUid packages/app/src/main.ts:4 @1\n"
       "twice generateUid packages/app/src/main.ts:8 @1\n"
       "twice start packages/app/src/main.ts:8 @2\n"},
      {"twice", 2,
       "symbol=twice depth=2 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
       "run twice packages/cli/src/run.ts:9 @1\n"},
      // `start` is called from its own project only.
      {"start", 1,
       "symbol=start depth=1 provider=ts.lsp.callhierarchy.v1 truncated=true\n"
       "twice start packages/app/src/main.ts:8 @1\n"},
  };
  for (const auto& c : cases) {
    Result<CallGraph> graph =
        call_graph(dir.path(), "typescript", c.query, c.depth, CallGraphMode::call_hierarchy);
    ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
    EXPECT_EQ(graph_text(graph), c.expected) << c.query << " " << c.depth;
  }
  EXPECT_TRUE(no_server_left());
}

TEST(CallGraph, RealServerKeptWarmAnswersAsANewOne) {
  process_marker();
  // Runs the whole sequence without a project configuration and then with one, since the server
  // groups the files differently in the two cases.
  for (bool configured : {false, true}) {
    TempDir dir;
    copy_fixture("ts_levels", dir);
    if (configured) dir.write("tsconfig.json", "{\"include\": [\"src\"]}\n");
    // Each step changes the tree; the kept server is asked first, then a new one.
    const struct {
      const char* step;
      std::function<void()> change;
    } steps[] = {
        {"unchanged", [] {}},
        {"an edit", [&] {
           dir.write("src/use_a.ts",
                     "import { outer } from \"./index\";\n\nexport function first(): number {\n"
                     "  return outer(1);\n}\n\nexport function third(): number {\n"
                     "  return outer(3) + first();\n}\n");
         }},
        {"a rename", [&] {
           std::filesystem::rename(dir.path() + "/src/use_b.ts", dir.path() + "/src/moved.ts");
         }},
        {"a new file", [&] {
           dir.write("src/fresh.ts", "import { Runner } from \"./ops\";\n"
                                     "export const made = () => new Runner().step();\n");
         }},
        {"a deletion", [&] { std::filesystem::remove(dir.path() + "/src/use_a.ts"); }},
    };
    // The changes add up: the deletion is made in a tree that already has the rename and the new
    // file.
    for (const auto& step : steps) {
      step.change();
      for (const char* query : {"step", "inner"}) {
        // Calls the computation directly, past the cache of call_graph(), or the second answer
        // would just be the stored first one. The server left by the previous query's cold run is
        // the one asked here. For "step" after a change it has therefore seen the tree as it was
        // before, and has to catch up.
        std::string warm = graph_text(lsp_call_hierarchy(TYPESCRIPT, dir.path(), query, 3));
        stop_warm_servers();
        // With the warm servers stopped, this answer comes from a server that has read only the
        // present tree, which makes it the reference. It then stays warm for the next round.
        std::string cold = graph_text(lsp_call_hierarchy(TYPESCRIPT, dir.path(), query, 3));
        EXPECT_EQ(warm, cold) << step.step << " " << query << " configured=" << configured;
        // Two equal errors would pass the comparison above, so this makes sure that the text is a
        // graph.
        EXPECT_EQ(warm.rfind("symbol=", 0), 0u) << warm;
      }
    }
    EXPECT_TRUE(no_server_left());
  }
}

// A test beside the sources that the configuration does not include is in a project of its
// own; opened last, it is the project the server answers "workspace/symbol" from first.
TEST(CallGraph, RealServerFindsTheSymbolFromEachOpenDocument) {
  process_marker();
  TempDir dir;
  dir.write("tsconfig.json", "{\"include\": [\"src\"]}\n");
  dir.write("src/scope.ts", "export class Scope {\n  crawl() {}\n  reset() {\n"
                            "    this.crawl();\n  }\n}\n");
  dir.write("test/scope.test.js", "const options = { crawl: false };\nmodule.exports = options;\n");
  for (CallGraphMode mode : {CallGraphMode::textual, CallGraphMode::call_hierarchy}) {
    Result<CallGraph> graph = call_graph(dir.path(), "typescript", "crawl", 1, mode);
    ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
    // Only the edges are compared, since provider and truncated may differ between the modes; the
    // level is the one difference expected here.
    EXPECT_EQ(edges_text(*graph), mode == CallGraphMode::textual ? "reset crawl src/scope.ts:4\n"
                                                                 : "reset crawl src/scope.ts:4 @1\n");
  }
  EXPECT_TRUE(no_server_left());
}

// Two entries carry the name, the function and its re-export, and which one is chosen does not
// matter as long as the single real call in use.ts comes back.
TEST(CallGraph, RealServerCallHierarchyThroughAReExport) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_reexport", dir);
  // The re-export is listed like the function; either way the function's callers answer.
  Result<CallGraph> graph = call_graph(dir.path(), "typescript", "ping", 1, CallGraphMode::call_hierarchy);
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  EXPECT_EQ(graph_text(graph),
            "symbol=ping depth=1 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
            "caller ping use.ts:4 @1\n");
  EXPECT_TRUE(no_server_left());
}

// A fake server that offers call hierarchy and answers, in order, "initialize",
// "workspace/symbol" with `symbol` in `uri`, "prepareCallHierarchy" with one item and then
// each "incomingCalls" with the next of `callers` (each a list of `from` names, one call
// site at line 4 each), each followed by the "prepareCallHierarchy" of each of its callers
// (the item again); it reads everything the client sends.
std::string hierarchy_script(const std::string& uri, const std::string& symbol,
                             const std::vector<std::vector<std::string>>& callers) {
  auto item = [&](const std::string& name) {
    return "{\"kind\":12,\"name\":\"" + name + "\",\"uri\":\"" + uri +
           "\",\"selectionRange\":{\"start\":{\"line\":0,\"character\":0}}}";
  };
  std::string script =
      "read\nsend {\"id\":1,\"result\":{\"capabilities\":{\"callHierarchyProvider\":true}}}\n" +
      symbol_answer(uri, {symbol}) + "\nsend {\"id\":3,\"result\":[" + item(symbol) + "]}\n";
  int id = 4;
  for (const std::vector<std::string>& names : callers) {
    std::string entries;
    for (const std::string& name : names) {
      if (!entries.empty()) entries += ",";
      entries +=
          "{\"from\":" + item(name) + ",\"fromRanges\":[{\"start\":{\"line\":3,\"character\":2}}]}";
    }
    // Requests are answered level by level: first the callers of one item, then a preparation for
    // each of them. `id` runs on across both, so the order of these two steps matters.
    script += "send {\"id\":" + std::to_string(id++) + ",\"result\":[" + entries + "]}\n";
    for (const std::string& name : names) {
      script += "send {\"id\":" + std::to_string(id++) + ",\"result\":[" + item(name) + "]}\n";
    }
  }
  // The reads come after all the answers. They only take in what the client sends, and the client
  // pairs the answers by id.
  for (std::size_t i = 0; i < callers.size() + 8; ++i) script += "read\n";
  return script + "hang";
}

// The chain has nine callers, one more than the limit. Depth 2 gives 2 edges, while 8, 9 and 100
// give the same 8 edges and are truncated, because f9 still calls f8. A larger depth is not an
// error, and the limit shows only in truncated.
TEST(CallGraph, CallHierarchyFollowsAtMostEightLevels) {
  TempDir dir;
  std::string uri = file_uri(dir.write("chain.ts", "export function f0() {}\n"));
  // f0 is called by f1, f1 by f2, ... f9 by nobody.
  std::vector<std::vector<std::string>> chain;
  // The braces build a string of two characters, "f1" to "f9". One digit is enough here and keeps
  // the names in order when sorted as text.
  for (char i = '1'; i <= '9'; ++i) chain.push_back({std::string{'f', i}});
  // The empty list answers for f9, which nobody calls.
  chain.push_back({});
  const struct {
    uint64_t depth;
    std::size_t edges;
    bool truncated;
  } cases[] = {{2, 2, true}, {8, 8, true}, {9, 8, true}, {100, 8, true}};
  for (const auto& c : cases) {
    Result<CallGraph> graph =
        call_graph_with(TYPESCRIPT, dir.path(), "f0", c.depth, fake(hierarchy_script(uri, "f0", chain)),
                        CallGraphMode::call_hierarchy);
    ASSERT_TRUE(graph) << graph.error().text;
    EXPECT_EQ(graph->calls.size(), c.edges) << c.depth;
    EXPECT_EQ(graph->truncated, c.truncated) << c.depth;
    EXPECT_EQ(graph->provider, "ts.lsp.callhierarchy.v1");
    // The check above does not stop the test, and front() on an empty vector is undefined.
    if (!graph->calls.empty()) {
      EXPECT_EQ(graph->calls.front().callee, "f0");
      EXPECT_EQ(graph->calls.front().caller, "f1");
      EXPECT_EQ(graph->calls.front().file, "chain.ts");
      EXPECT_EQ(graph->calls.front().line, 4u);
    }
  }
  // Seven levels of callers and no more: nothing is cut off. (A new file: not the cached graph.)
  dir.write("other.ts", "export {};\n");
  // Takes f1 to f7. With the empty list after them, the chain ends one level before the limit: 7
  // edges, and truncated must be false although the depth asked for is 8.
  std::vector<std::vector<std::string>> short_chain(chain.begin(), chain.begin() + 7);
  short_chain.push_back({});
  Result<CallGraph> graph =
      call_graph_with(TYPESCRIPT, dir.path(), "f0", 8, fake(hierarchy_script(uri, "f0", short_chain)),
                      CallGraphMode::call_hierarchy);
  ASSERT_TRUE(graph) << graph.error().text;
  EXPECT_EQ(graph->calls.size(), 7u);
  EXPECT_FALSE(graph->truncated);
  EXPECT_TRUE(no_server_left());
}

// The item "chain.js" has the name of its own file and becomes <module>, as top-level code does
// elsewhere, while f1 keeps its name. Both calls are on the same line, so only the caller tells
// the two edges apart.
TEST(CallGraph, CallHierarchyNamesAFileItemModule) {
  TempDir dir;
  std::string uri = file_uri(dir.write("chain.js", "function f0() {}\n"));
  // The top level of a CommonJS file comes as an item named after the file.
  Result<CallGraph> graph = call_graph_with(
      TYPESCRIPT, dir.path(), "f0", 2, fake(hierarchy_script(uri, "f0", {{"chain.js", "f1"}, {}})),
      CallGraphMode::call_hierarchy);
  EXPECT_EQ(graph_text(graph),
            "symbol=f0 depth=2 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
            "<module> f0 chain.js:4 @1\n"
            "f1 f0 chain.js:4 @1\n");
  EXPECT_TRUE(no_server_left());
}

// The script never answers a symbol request. The error must therefore come from the capabilities
// in the "initialize" answer; a client that went on to ask would wait and end with LSP_TIMEOUT.
TEST(CallGraph, CallHierarchyFromAServerWithoutItFails) {
  TempDir dir;
  dir.write("a.ts", "export function a() {}\n");
  std::string script = "read\nsend {\"id\":1,\"result\":{\"capabilities\":{}}}\nread\nhang";
  Result<CallGraph> graph =
      call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(script), CallGraphMode::call_hierarchy);
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().text, NO_CALL_HIERARCHY_TEXT);
  EXPECT_TRUE(no_server_left());
}

// In textual mode a "No Project." error is passed on as the server sent it, as the test of
// failures at each step shows. Call hierarchy replaces it with an explanation, and recognises it
// here behind another line of the message.
TEST(CallGraph, CallHierarchySaysWhyTheServerHasNoProject) {
  TempDir dir;
  dir.write("a.js", "function a() {}\n");
  // What the TypeScript server answers once it has turned a project's language service off.
  std::string script =
      "read\nsend {\"id\":1,\"result\":{\"capabilities\":{\"callHierarchyProvider\":true}}}\n"
      "read\nread\nread\n"
      "send {\"id\":2,\"error\":{\"code\":1,\"message\":\"TypeScript Server Error\\nNo Project.\"}}\n"
      "hang";
  Result<CallGraph> graph =
      call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(script), CallGraphMode::call_hierarchy);
  ASSERT_FALSE(graph);
  EXPECT_EQ(graph.error().text,
            "LSP_INTERNAL: the TypeScript server turned off its language service for the project "
            "of the files that mention the symbol: its JavaScript files pass the server's 20 MB "
            "limit (\"disableSizeLimit\": true in the compilerOptions of its tsconfig.json or "
            "jsconfig.json lifts it)");
  EXPECT_TRUE(no_server_left());
}

// Root, symbol and depth are the same in all four queries, so the mode alone keeps the entries
// apart. The second round must give each mode its own answer again without a new start, which
// leaves the count at 2.
TEST(CallGraph, TheModesAreCachedApart) {
  TempDir dir;
  std::string uri = file_uri(dir.write("a.ts", "export function a() {}\n"));
  TempDir records;
  std::string record = records.path() + "/received";
  auto starts = [&] { return count_of(read_file(record), "\"method\":\"initialize\""); };
  std::string textual =
      "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nread\nsend {\"id\":2,\"result\":[]}\nhang";
  // The empty second list says that nobody calls b. The depth is only 1, but whether b has callers
  // decides if the graph is truncated.
  std::string hierarchy = hierarchy_script(uri, "a", {{"b"}, {}});
  EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(textual, record))),
            "symbol=a depth=1 provider=ts.lsp.calls.v1 truncated=false\n");
  EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(hierarchy, record),
                                       CallGraphMode::call_hierarchy)),
            "symbol=a depth=1 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
            "b a a.ts:4 @1\n");
  EXPECT_EQ(starts(), 2u);
  EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(textual, record))),
            "symbol=a depth=1 provider=ts.lsp.calls.v1 truncated=false\n");
  EXPECT_EQ(graph_text(call_graph_with(TYPESCRIPT, dir.path(), "a", 1, fake(hierarchy, record),
                                       CallGraphMode::call_hierarchy)),
            "symbol=a depth=1 provider=ts.lsp.callhierarchy.v1 truncated=false\n"
            "b a a.ts:4 @1\n");
  EXPECT_EQ(starts(), 2u);
}

// The "java" tree holds near misses: a capital extension, a file named only ".ts" and a link back
// to its own parent, which must not be followed without end. "linked" reaches its script only
// through a link to a directory, and "broken" has a link whose target does not exist but whose
// name ends in ".ts"; both count as typescript. A missing root and a root that is a file give
// java.
TEST(CallGraph, DetectTreeLanguage) {
  TempDir dir;
  dir.write("java/src/Main.java", "");
  dir.write("java/src/A.TS", "");
  dir.write("java/src/.ts", "");
  std::filesystem::create_directory_symlink(dir.path() + "/java", dir.path() + "/java/src/loop");
  dir.write("elsewhere/deep/er/x.jsx", "");
  dir.write("linked/readme.md", "");
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/linked/to");
  dir.write("broken/none.md", "");
  std::filesystem::create_symlink(dir.path() + "/nowhere", dir.path() + "/broken/dangling.ts");
  static const struct {
    const char* root;
    const char* language;
  } cases[] = {
      {"java", "java"},         {"elsewhere", "typescript"}, {"linked", "typescript"},
      {"broken", "typescript"}, {"missing", "java"},         {"java/src/Main.java", "java"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_tree_language(dir.path() + "/" + c.root), c.language) << c.root;
  }
}

// A kept root could answer from what it noted before, so the language is asked twice without a
// change and then after each change. One script file is enough to turn the tree to typescript
// although Main.java is still there, and removing its folder turns it back.
TEST(CallGraph, TreeLanguageOfAKeptRootFollowsItsChanges) {
  TempDir dir;
  dir.write("b/Main.java", "class Main {}");
  watch_root(dir.path(), RootWatch::kept);
  EXPECT_EQ(detect_tree_language(dir.path()), "java");
  EXPECT_EQ(detect_tree_language(dir.path()), "java");
  dir.write("a/x.ts", "");
  EXPECT_EQ(detect_tree_language(dir.path()), "typescript");
  std::filesystem::remove_all(dir.path() + "/a");
  EXPECT_EQ(detect_tree_language(dir.path()), "java");
  drop_kept_indexes();
}

}  // namespace
}  // namespace engine
