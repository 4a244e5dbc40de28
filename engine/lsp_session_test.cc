/*
 * Tests the session functions, first the pure text ones and the failed starts, then whole sessions
 * against a scripted server. start_fake() passes that server its script, and optionally a file to
 * record to, through environment variables that the spawn hands down. A script lists the reads and
 * answers in order, so the ids in its answers must match the order in which a test makes its
 * requests. The clients live in inner blocks where a test checks what is left once they are
 * destroyed.
 */
#include "engine/lsp_session.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/files.h"
#include "tests/processes.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using namespace std::chrono_literals;

const std::string FAKE_LSP = VORN_BINARY_DIR "/fake_lsp";
// Dereferenced without a check, so the descriptor table must contain "typescript" for these tests
// to run at all.
const LanguageServer& TYPESCRIPT = *find_language_server("typescript");
// A scripted server that hangs instead of ending in order is given this long before it is
// killed, rather than the bound a real server has.
constexpr std::chrono::milliseconds FAKE_SHUTDOWN{300};
const char SPAWN_FAILED_PREFIX[] =
    "LSP_UNAVAILABLE: failed to spawn typescript-language-server (install it as the README's "
    "set-up says: `make deps` puts it in node_modules/.bin): ";

// The header counts the bytes of the body: "{}" becomes "Content-Length: 2", an empty line and
// "{}".
std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

using test_support::read_file;

using TempDir = test_support::TempTree;

// The variables must be set before the start, because the server gets a copy of the environment
// made at that moment.
Result<LspClient> start_fake(const std::string& root, const std::string& script,
                             const std::string& record = "") {
  ::setenv("FAKE_LSP_SCRIPT", script.c_str(), 1);
  // Unset rather than left alone, so that a server does not write to the record file of an earlier
  // test.
  if (record.empty()) {
    ::unsetenv("FAKE_LSP_RECORD");
  } else {
    ::setenv("FAKE_LSP_RECORD", record.c_str(), 1);
  }
  // `idle` is not listed and so keeps its default.
  return start_language_server(TYPESCRIPT, root, ServerLaunch{FAKE_LSP, 30s, LSP_SESSION_CEILING, FAKE_SHUTDOWN});
}

// Processes other than this one whose environment holds `marker`, zombies excluded.
std::vector<pid_t> live_processes_with(const std::string& marker) {
  return test_support::processes_with_environment(marker);
}

// SIGKILL takes effect asynchronously, so wait (generously) for the processes to go.
bool no_live_process_with(const std::string& marker) {
  // A passing test leaves the loop as soon as the processes are gone; the 30 seconds are used up
  // only by a failing one.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!live_processes_with(marker).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(LspSession, WorkspaceFolderName) {
  // Covers each way out of the loop: a plain name, trailing slashes, "." components, "..", nothing
  // left, and a name that is not valid UTF-8.
  static const struct {
    const char* root;
    const char* name;
  } cases[] = {
      {"/srv/proj", "proj"},     {"proj/", "proj"},        {"/srv/proj/.", "proj"},
      {"/srv/proj/.//", "proj"}, {".", "workspace"},       {"", "workspace"},
      {"/", "workspace"},        {"/srv/..", "workspace"}, {"a b", "a b"},
      {"x/\xff", "workspace"},   {"./proj", "proj"},       {"..", "workspace"},
  };
  for (const auto& c : cases) EXPECT_EQ(workspace_folder_name(c.root), c.name) << c.root;
}

TEST(LspSession, FileUriPercentEncodesAllButUnreservedAndSlash) {
  // The escapes are made per byte, so the two bytes of an accented letter give two of them, and
  // "%" itself becomes "%25".
  static const struct {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/srv/proj", "file:///srv/proj"},
      {"/a b/c%d#e", "file:///a%20b/c%25d%23e"},
      {"/caf\xc3\xa9/x-y_z.~", "file:///caf%C3%A9/x-y_z.~"},
      {"/c:/w+v@1", "file:///c%3A/w%2Bv%401"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_uri(c.path), c.uri) << c.path;
}

TEST(LspSession, WorkspaceUriIsCanonicalAndEncoded) {
  TempDir dir;
  // The temporary folder may itself lie behind a symbolic link, so the expected URI starts from
  // its canonical path.
  std::string canonical = std::filesystem::canonical(dir.path()).string();
  std::filesystem::create_directories(dir.path() + "/my proj");
  EXPECT_EQ(workspace_uri(dir.path() + "/my proj/../my proj/"), file_uri(canonical + "/my proj"));
  // Paths that do not exist cannot be made canonical and are encoded as given, the relative one
  // with a slash put in front.
  EXPECT_EQ(workspace_uri("/no/such dir"), "file:///no/such%20dir");
  EXPECT_EQ(workspace_uri("no-such-relative"), "file:///no-such-relative");
}

TEST(LspSession, MissingProgramIsUnavailable) {
  TempDir dir;
  Result<LspClient> client =
      start_language_server(TYPESCRIPT, dir.path(), ServerLaunch{"no-such-language-server", 1s});
  ASSERT_FALSE(client);
  // The text names the descriptor's program, although the launch asked for another one.
  EXPECT_EQ(client.error().text, std::string(SPAWN_FAILED_PREFIX) + "program not found");
}

TEST(LspSession, MissingRootIsUnavailable) {
  // The program exists here, so the missing directory alone causes the failure; the system's text
  // must appear and not "program not found".
  Result<LspClient> client =
      start_language_server(TYPESCRIPT, "/no/such/project/root", ServerLaunch{FAKE_LSP, 1s});
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().text, std::string(SPAWN_FAILED_PREFIX) + "No such file or directory");
}

TEST(LspSession, HandshakeOpenAndQueriesOnTheWire) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() + "/my proj");
  std::string root = dir.path() + "/my proj";
  std::string record = dir.path() + "/received";
  // The first read takes "initialize". The next three take "initialized", "didOpen" and the symbol
  // query, of which only the last is a request, so its id is 2. The fifth read takes the
  // references query with id 3.
  std::string script =
      "read\nsend {\"id\":1,\"result\":{\"capabilities\":{}}}\n"
      "read\nread\nread\n"
      "send "
      "{\"id\":2,\"result\":[{\"name\":\"a\",\"kind\":12,\"location\":{\"uri\":\"file:///a.ts\","
      "\"range\":{\"start\":{\"line\":3,\"character\":4}}}},{\"name\":\"b\"},5]}\n"
      "read\nsend {\"id\":3,\"result\":[{\"uri\":\"file:///b.ts\",\"range\":{\"start\":{\"line\":7,"
      "\"character\":1}}},{\"range\":{}},{\"uri\":\"file:///c.ts\"}]}\nhang";
  {
    Result<LspClient> client = start_fake(root, script, record);
    ASSERT_TRUE(client) << client.error().text;
    ASSERT_TRUE(initialize_session(*client, TYPESCRIPT, root));
    ASSERT_TRUE(open_document(*client, TYPESCRIPT, "/x/a b.tsx", "let x = 1;\n"));
    Result<std::vector<SymbolInfo>> symbols = query_workspace_symbols(*client, "a");
    ASSERT_TRUE(symbols) << symbols.error().text;
    // The bare 5 in the list counts as a symbol with an empty name.
    ASSERT_EQ(symbols->size(), 3u);
    EXPECT_EQ((*symbols)[0].name, "a");
    EXPECT_EQ((*symbols)[0].uri, "file:///a.ts");
    EXPECT_EQ((*symbols)[0].line, 3u);
    EXPECT_EQ((*symbols)[0].character, 4u);
    EXPECT_EQ((*symbols)[1].name, "b");
    EXPECT_EQ((*symbols)[1].uri, "");
    EXPECT_EQ((*symbols)[1].line, 0u);
    EXPECT_EQ((*symbols)[2].name, "");
    Result<std::vector<ReferenceLocation>> refs = query_references(*client, "file:///a.ts", 3, 4);
    ASSERT_TRUE(refs) << refs.error().text;
    // Two of the three entries are left: the one without a "uri" is dropped, and "c.ts" without a
    // range is placed at 0:0.
    ASSERT_EQ(refs->size(), 2u);
    EXPECT_EQ((*refs)[0].uri, "file:///b.ts");
    EXPECT_EQ((*refs)[0].line, 7u);
    EXPECT_EQ((*refs)[0].character, 1u);
    EXPECT_EQ((*refs)[1].uri, "file:///c.ts");
    EXPECT_EQ((*refs)[1].line, 0u);
  }
  std::string uri = file_uri(std::filesystem::canonical(root).string());
  std::string pid = std::to_string(::getpid());
  // Compared byte for byte, with the keys of each object in sorted order. The five frames match
  // the five reads of the script, and "capabilities" holds only "window" because the handshake did
  // not ask for call hierarchies.
  EXPECT_EQ(
      read_file(record),
      frame(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":)"
            R"({"capabilities":{"window":{"workDoneProgress":true}},)"
            R"("initializationOptions":{"disableAutomaticTypingAcquisition":true,)"
            R"("tsserver":{"useSyntaxServer":"never"}},"processId":)" +
            pid + R"(,"rootUri":")" + uri + R"(","workspaceFolders":[{"name":"my proj","uri":")" +
            uri + R"("}]}})") +
          frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
          frame(
              R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
              R"({"languageId":"typescriptreact","text":"let x = 1;\n","uri":"file:///x/a%20b.tsx",)"
              R"("version":1}}})") +
          frame(R"({"id":2,"jsonrpc":"2.0","method":"workspace/symbol","params":{"query":"a"}})") +
          frame(R"({"id":3,"jsonrpc":"2.0","method":"textDocument/references","params":)"
                R"({"context":{"includeDeclaration":false},"position":{"character":4,"line":3},)"
                R"("textDocument":{"uri":"file:///a.ts"}}})"));
}

TEST(LspSession, AnswersThatAreNotListsGiveNothing) {
  TempDir dir;
  // There is no handshake, so the symbol query is request 1. The second answer is a single
  // location, which query_references(), unlike query_definition(), does not accept in place of a
  // list.
  Result<LspClient> client = start_fake(dir.path(),
                                        "read\nsend {\"id\":1,\"result\":null}\nread\n"
                                        "send {\"id\":2,\"result\":{\"uri\":\"file:///a\"}}\nhang");
  ASSERT_TRUE(client) << client.error().text;
  Result<std::vector<SymbolInfo>> symbols = query_workspace_symbols(*client, "a");
  ASSERT_TRUE(symbols) << symbols.error().text;
  EXPECT_TRUE(symbols->empty());
  Result<std::vector<ReferenceLocation>> refs = query_references(*client, "file:///a", 0, 0);
  ASSERT_TRUE(refs) << refs.error().text;
  EXPECT_TRUE(refs->empty());
}

TEST(LspSession, DestroyingTheSessionEndsTheServerAndItsHelpers) {
  TempDir dir;
  // The process id and the folder make the value unique to this run, so processes of other runs
  // are not counted.
  std::string marker = "VORN_TEST_SESSION_MARKER=" + std::to_string(::getpid()) + "-" + dir.path();
  std::string value = marker.substr(marker.find('=') + 1);
  ::setenv("VORN_TEST_SESSION_MARKER", value.c_str(), 1);
  {
    Result<LspClient> client =
        start_fake(dir.path(), "grandchild\ngrandchild\nread\nsend {\"id\":1,\"result\":7}\nhang");
    ASSERT_TRUE(client) << client.error().text;
    // The script starts its helpers before it reads, so an answer proves that they are running
    // when they are counted next.
    EXPECT_TRUE(client->request("initialize", nullptr));
    // The server and its two helpers; this process carries the marker too but is not counted.
    EXPECT_GE(live_processes_with(marker).size(), 3u);
  }
  ::unsetenv("VORN_TEST_SESSION_MARKER");
  EXPECT_TRUE(no_live_process_with(marker));
}

// The value of `name` in the environment of the process `pid`; empty when it has none.
std::string environment_value(pid_t pid, const std::string& name) {
  std::string environ = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::string prefix = name + "=";
  // The entries are separated by NUL bytes, and a match counts only at the start of one. In "A=1",
  // NUL, "TMPDIR=/t" the first entry ends at 3, the next starts at 4, and its value is the two
  // characters from 11.
  for (std::size_t at = 0; at < environ.size();) {
    std::size_t end = environ.find('\0', at);
    if (end == std::string::npos) end = environ.size();
    if (environ.compare(at, prefix.size(), prefix) == 0) {
      return environ.substr(at + prefix.size(), end - at - prefix.size());
    }
    at = end + 1;
  }
  return "";
}

TEST(LspSession, ServerWritesToAPrivateTemporaryFolderThatIsRemovedAfterIt) {
  TempDir base;
  test_support::ScopedVariable private_tmp("TMPDIR", base.path());
  // The three ways a server can end: it hangs and has to be killed, it answers the shutdown
  // request and exits on the message after it, or it exits with 3 without answering "initialize".
  const struct {
    const char* name;
    std::string script;
    bool answers;  // to "initialize"
  } cases[] = {
      {"killed", "read\nsend {\"id\":1,\"result\":null}\nhang", true},
      {"ended in order",
       "read\nsend {\"id\":1,\"result\":null}\nread\nsend {\"id\":2,\"result\":null}\nread\nexit "
       "0",
       true},
      {"crashed", "read\nexit 3", false},
  };
  for (const auto& c : cases) {
    {
      Result<LspClient> client = start_fake(base.path(), c.script);
      ASSERT_TRUE(client) << client.error().text;
      std::string tmp = client->private_tmp();
      EXPECT_EQ(tmp.rfind(base.path() + "/vorn-lsp-", 0), 0u) << c.name << ": " << tmp;
      // Once it has answered, the server runs with its own environment.
      bool answered = bool(client->request("initialize", nullptr));
      EXPECT_EQ(answered, c.answers) << c.name;
      if (answered) {
        EXPECT_EQ(environment_value(client->child(), "TMPDIR"), tmp) << c.name;
      }
      // A nested folder with a file in it makes sure that the whole tree is removed, since rmdir()
      // alone would fail on it.
      std::filesystem::create_directories(tmp + "/tsserver/cache");
      std::ofstream(tmp + "/tsserver/cache/log") << "left behind";
    }
    // The client is gone by now, and its folder was the only thing made in `base`, so anything
    // found here was left behind.
    EXPECT_TRUE(std::filesystem::is_empty(base.path())) << c.name;
  }
}

}  // namespace
}  // namespace engine
