/*
 * Drives the language server client against fake_lsp, a child process that plays a small script of
 * commands such as read, send, raw, sleep and hang. start_fake() passes the script and the
 * optional record file through environment variables, which all tests share, so it sets or clears
 * both on every call. The reads in a script have to match the frames the client sends, in order.
 * Tests then compare either the outcome of a request as one line of text or the recorded bytes.
 * Where the record is compared, the client leaves its scope first, because its destructor may
 * still write frames and waits for the server.
 */
#include "engine/lsp_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/lsp_session.h"
#include "json/json_writer.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using namespace std::chrono_literals;

const std::string FAKE_LSP = VORN_BINARY_DIR "/fake_lsp";
// Dereferenced while globals are initialized, before any test runs, so the name has to be one that
// find_language_server() knows.
const LanguageServer& TYPESCRIPT = *find_language_server("typescript");
// A scripted server that hangs instead of ending in order is given this long before it is
// killed, rather than the bound a real server has.
constexpr std::chrono::milliseconds FAKE_SHUTDOWN{300};

// A body of exactly 27 bytes answering request 1.
const std::string BODY_27 = R"({"id":1,"result":"abcdefg"})";

// Starts fake_lsp playing `script`; `record` names the file that receives what it reads.
Result<LspClient> start_fake(const std::string& script, std::chrono::milliseconds timeout = 30s,
                             const std::string& record = "",
                             std::chrono::milliseconds ceiling = LSP_SESSION_CEILING) {
  ::setenv("FAKE_LSP_SCRIPT", script.c_str(), 1);
  // The variable outlives the test that set it: without the unset, a later server would inherit
  // the record path of an earlier test.
  if (record.empty()) {
    ::unsetenv("FAKE_LSP_RECORD");
  } else {
    ::setenv("FAKE_LSP_RECORD", record.c_str(), 1);
  }
  return start_language_server(TYPESCRIPT, "/", ServerLaunch{FAKE_LSP, timeout, ceiling, FAKE_SHUTDOWN});
}

// Announces the size in bytes, not characters, and ends the header block with a blank line:
// frame(BODY_27) starts with "Content-Length: 27\r\n\r\n".
std::string frame(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Folds both sides of a result into one text, so a table can expect either. The prefix keeps a
// failure from passing for a result, and a string result keeps its JSON quotes, as in: result
// "abcdefg".
std::string outcome(const Result<json::Value>& result) {
  return result ? "result " + json::write_compact(*result) : "error " + result.error().text;
}

// Makes raw bytes fit on one line of a script, where a real line break would end the command.
// Backslashes are doubled so that a literal one is not taken for the start of an escape.
std::string escaped(const std::string& raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      // Bodies with JSON escapes or backslashes of their own depend on this: a single one becomes
      // two in the script.
      out += "\\\\";
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      // The casts to unsigned char matter where char is signed: 0xff would be -1 there, fail the
      // comparison with 0x80 and give a negative index. With them 0xff splits into 15 and 15 and
      // is written as \xff.
      static const char HEX[] = "0123456789abcdef";
      out += "\\x";
      out += HEX[static_cast<unsigned char>(c) >> 4];
      out += HEX[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

using test_support::read_file;

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Sizes in the table sit close to their limits. 18446744073709551616 is 2^64, one more than
// uint64_t holds. The long line that passes makes a header block of 65505 + 20 + 2 = 65527 bytes,
// under 65536. The block of short lines repeats 19 bytes 65536 / 19 + 1 = 3450 times, 65550 bytes
// in all, so it fails on the total although no single line is long.
TEST(LspClient, ReadsFramesAndMatchesTheResponse) {
  // Taken from the parser itself, so the "garbage body" case checks that its text is passed on
  // without a prefix and does not depend on its wording.
  const std::string JSON_ERROR = json::read_json("abc").error->text();
  const struct {
    const char* name;
    std::string frames;  // what the server writes after reading request 1
    std::string expected;
  } cases[] = {
      {"lower-case name, no CR", "content-length: 27\n\n" + BODY_27, R"(result "abcdefg")"},
      {"upper case and blanks", "CONTENT-LENGTH:   27   \r\n\r\n" + BODY_27, R"(result "abcdefg")"},
      {"blank before the colon", "Content-Length : 27\r\n\r\n" + BODY_27,
       "error LSP_INTERNAL: invalid content-length"},
      {"blank before the colon, then a good one",
       "Content-Length : 5\r\nContent-Length: 27\r\n\r\n" + BODY_27, R"(result "abcdefg")"},
      {"plus sign", "Content-Length: +27\r\n\r\n" + BODY_27, R"(result "abcdefg")"},
      {"trailing letters", "Content-Length: 27abc\r\n\r\n" + BODY_27,
       "error LSP_INTERNAL: invalid content-length"},
      {"negative", "Content-Length: -1\r\n\r\n" + BODY_27,
       "error LSP_INTERNAL: invalid content-length"},
      {"zero", "Content-Length: 0\r\n\r\n" + BODY_27, "error LSP_INTERNAL: invalid content-length"},
      {"overflow", "Content-Length: 18446744073709551616\r\n\r\n" + BODY_27,
       "error LSP_INTERNAL: invalid content-length"},
      {"no length at all", "Content-Type: x\r\n\r\n" + BODY_27,
       "error LSP_INTERNAL: invalid content-length"},
      {"the last length wins", "Content-Length: 99\r\nContent-Length: 27\r\n\r\n" + BODY_27,
       R"(result "abcdefg")"},
      {"content type before",
       "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 27\r\n\r\n" +
           BODY_27,
       R"(result "abcdefg")"},
      {"content type after",
       "Content-Length: 27\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" +
           BODY_27,
       R"(result "abcdefg")"},
      {"blank-only line ends the block", "Content-Length: 27\r\n   \t\r\n" + BODY_27,
       R"(result "abcdefg")"},
      {"huge length", "Content-Length: 300000000\r\n\r\n",
       "error LSP_INTERNAL: content-length 300000000 exceeds the limit of 268435456 bytes"},
      {"notification first",
       frame(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"x":1}})") + frame(BODY_27),
       R"(result "abcdefg")"},
      {"server request with the pending id is not the response",
       frame(R"({"id":1,"jsonrpc":"2.0","method":"window/workDoneProgress/create","params":{}})") +
           frame(BODY_27),
       R"(result "abcdefg")"},
      {"string id", frame(R"({"id":"1","result":"no-match"})") + frame(BODY_27),
       R"(result "abcdefg")"},
      {"fractional id", frame(R"({"id":1.0,"result":42})") + frame(BODY_27), R"(result "abcdefg")"},
      {"negative id", frame(R"({"id":-1,"result":42})") + frame(BODY_27), R"(result "abcdefg")"},
      {"error null", frame(R"({"jsonrpc":"2.0","id":1,"error":null})"), "error LSP_INTERNAL: null"},
      {"error object, keys sorted",
       frame(R"({"id":1,"error":{"message":"nope","data":[1],"code":-32601}})"),
       R"(error LSP_INTERNAL: {"code":-32601,"data":[1],"message":"nope"})"},
      {"neither result nor error", frame(R"({"jsonrpc":"2.0","id":1})"), "result null"},
      {"garbage body", "Content-Length: 3\r\n\r\nabc", "error " + JSON_ERROR},
      {"header not UTF-8", "\xff\xfe\r\n\r\n" + BODY_27,
       "error stream did not contain valid UTF-8"},
      {"output closed before the answer", "",
       "error LSP_TIMEOUT: unexpected EOF from language server"},
      {"output closed inside a header line", "Content-Len",
       "error LSP_TIMEOUT: unexpected EOF from language server"},
      {"output closed inside a body", "Content-Length: 27\r\n\r\n{\"id\"",
       "error failed to fill whole buffer"},
      {"endless header line", std::string(LSP_MAX_HEADER_BYTES + 1, 'x'),
       "error LSP_INTERNAL: header longer than 65536 bytes"},
      {"a long header line within the limit",
       "X-Pad: " + std::string(LSP_MAX_HEADER_BYTES - 40, 'x') + "\r\nContent-Length: 27\r\n\r\n" +
           BODY_27,
       R"(result "abcdefg")"},
      {"header block over the limit in short lines",
       repeated("X-Pad: 0123456789\r\n", LSP_MAX_HEADER_BYTES / 19 + 1) +
           "Content-Length: 27\r\n\r\n" + BODY_27,
       "error LSP_INTERNAL: header longer than 65536 bytes"},
  };
  // A fresh server for each case, since a client is unusable after a failure and since the canned
  // answers carry id 1, which only the first request of a client has.
  for (const auto& c : cases) {
    // The exit closes the server's output right after the raw bytes, so cases that are cut short
    // meet the end of the stream at once instead of waiting out the 30 s bound.
    Result<LspClient> client = start_fake("read\nraw " + escaped(c.frames) + "\nexit 0");
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_EQ(outcome(client->request("workspace/symbol", {{"query", "foo"}})), c.expected)
        << c.name;
  }
}

// Pins the bytes on the wire: sorted keys, no blanks, an id on requests but none on notifications,
// and a length that matches each body.
TEST(LspClient, WritesExactFrames) {
  test_support::TempTree dir;
  std::string record = dir.path("received");
  {
    // The script ends in "hang", which reads nothing more, so the "shutdown" the destructor sends
    // does not show up in the record. That server is killed once FAKE_SHUTDOWN has passed.
    Result<LspClient> client = start_fake(
        "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":[]}\nhang", 30s,
        record);
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_EQ(outcome(client->request("workspace/symbol", {{"query", "foo"}})), "result {}");
    ASSERT_TRUE(client->notify("initialized", json::Value::object()));
    // An ordinary request here, sent by hand. It gets id 2 because the notification before it used
    // up no id, and its null params are written out as "params":null.
    EXPECT_EQ(outcome(client->request("shutdown", nullptr)), "result []");
  }
  EXPECT_EQ(read_file(record),
            "Content-Length: 77\r\n\r\n"
            R"({"id":1,"jsonrpc":"2.0","method":"workspace/symbol","params":{"query":"foo"}})"
            "Content-Length: 52\r\n\r\n"
            R"({"jsonrpc":"2.0","method":"initialized","params":{}})"
            "Content-Length: 58\r\n\r\n"
            R"({"id":2,"jsonrpc":"2.0","method":"shutdown","params":null})");
}

TEST(LspClient, ReadAheadStaysForTheNextRequest) {
  // Both answers arrive in one write; the second request finds its answer in the buffer.
  Result<LspClient> client = start_fake(
      "read\nraw " + escaped(frame(R"({"id":1,"result":1})") + frame(R"({"id":2,"result":2})")) +
      "\n"
      "read\nhang");
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(outcome(client->request("a", nullptr)), "result 1");
  // The server hangs after reading this request, so the answer can only come from bytes kept by
  // the first one. Had they been dropped, this would time out.
  EXPECT_EQ(outcome(client->request("b", nullptr)), "result 2");
}

// A hanging server uses no processor time, so the wait is not extended past the 200 ms of silence.
TEST(LspClient, SilentServerTimesOut) {
  Result<LspClient> client = start_fake("read\nhang", 200ms);
  ASSERT_TRUE(client) << client.error().text;
  Result<json::Value> result = client->request("initialize", json::Value::object());
  ASSERT_FALSE(result);
  // rfind() with position 0 can match only at the start, so this tests for a prefix. The rest of
  // the message is left open.
  EXPECT_EQ(result.error().text.rfind("LSP_TIMEOUT: ", 0), 0u) << result.error().text;
}

// "$/progress" with `kind` for the token "load".
std::string progress(const std::string& kind) {
  // The text ends its own script line, so calls can be chained. "begin" and "end" name the same
  // token, which is what lets the second close the work the first opened.
  return "send {\"jsonrpc\":\"2.0\",\"method\":\"$/progress\",\"params\":{\"token\":"
         "\"load\",\"value\":{\"kind\":\"" +
         kind + "\"}}}\n";
}
const std::string LOG_MESSAGE =
    "send {\"jsonrpc\":\"2.0\",\"method\":\"window/logMessage\",\"params\":{}}\n";

// Three pauses of 600 ms add up to 1800 ms, yet none reaches the 1 s bound because each message
// restarts the count. "busy 2500" and "sleep 2500" are equally silent and differ only in processor
// use, which decides between waiting on and failing. The two cases with a short ceiling show that
// neither open progress nor work can outlast it.
TEST(LspClient, SilenceIsCountedFromTheServersLastMessage) {
  // The silent bound is 1 s; each case takes longer than that to answer in all.
  const struct {
    const char* name;
    std::string script;  // after reading request 1
    // Bounds the whole session, unlike the 1 s of silence that is the same for every case.
    std::chrono::milliseconds ceiling;
    std::string expected;  // the outcome, or the start of its error text
  } cases[] = {
      {"messages keep the wait alive",
       LOG_MESSAGE + "sleep 600\n" + LOG_MESSAGE + "sleep 600\n" + LOG_MESSAGE + "sleep 600\n" +
           "send " + BODY_27,
       LSP_SESSION_CEILING, R"(result "abcdefg")"},
      {"work in progress is not silence",
       progress("begin") + "sleep 1500\n" + progress("end") + "send " + BODY_27,
       LSP_SESSION_CEILING, R"(result "abcdefg")"},
      {"silence after the work ended", progress("begin") + progress("end") + "hang",
       LSP_SESSION_CEILING, "error LSP_TIMEOUT: "},
      {"the ceiling bounds work in progress", progress("begin") + "hang", 1500ms,
       "error LSP_TIMEOUT: "},
      {"a silent server at work is not stuck", "busy 2500\nsend " + BODY_27,
       LSP_SESSION_CEILING, R"(result "abcdefg")"},
      {"a silent idle server is", "sleep 2500\nsend " + BODY_27, LSP_SESSION_CEILING,
       "error LSP_TIMEOUT: "},
      {"the ceiling bounds silent work", "busy 4000\nsend " + BODY_27, 2000ms,
       "error LSP_TIMEOUT: "},
  };
  for (const auto& c : cases) {
    Result<LspClient> client = start_fake("read\n" + c.script + "\nhang", 1s, "", c.ceiling);
    ASSERT_TRUE(client) << client.error().text;
    std::string got = outcome(client->request("initialize", nullptr));
    // Compares only as much as the case expects, since the timeout cases give just the start of
    // the error text.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
}

// The server's own request arrives while request 1 is pending. It must be answered from inside
// that wait, with the id "p1" echoed as a string, or the script would never get past its second
// read.
TEST(LspClient, ProgressTokensAreGrantedAndOrderlyEndIsSent) {
  test_support::TempTree dir;
  std::string record = dir.path("received");
  {
    Result<LspClient> client = start_fake(
        "read\nsend {\"id\":\"p1\",\"jsonrpc\":\"2.0\",\"method\":"
        "\"window/workDoneProgress/create\",\"params\":{\"token\":\"load\"}}\n"
        "read\nsend " +
            BODY_27 + "\nread\nsend {\"id\":2,\"result\":null}\nread\nexit 0",
        30s, record);
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_EQ(outcome(client->request("initialize", nullptr)), R"(result "abcdefg")");
  }
  // The last two frames come from the destructor, hence the block above. "shutdown" takes the next
  // id, 2, and "exit" is a notification written without a "params" member.
  EXPECT_EQ(read_file(record),
            frame(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":null})") +
                frame(R"({"id":"p1","jsonrpc":"2.0","result":null})") +
                frame(R"({"id":2,"jsonrpc":"2.0","method":"shutdown","params":null})") +
                frame(R"({"jsonrpc":"2.0","method":"exit"})"));
}

// Two items give [null,null], and a request without params gives an empty list, not silence.
TEST(LspClient, ConfigurationRequestsAreAnsweredWithDefaults) {
  // One null per item asked; other requests of the server go unanswered.
  test_support::TempTree dir;
  std::string record = dir.path("received");
  {
    Result<LspClient> client = start_fake(
        "read\nsend {\"id\":7,\"jsonrpc\":\"2.0\",\"method\":\"workspace/configuration\","
        "\"params\":{\"items\":[{\"section\":\"python\"},{\"section\":\"pyright\"}]}}\n"
        "read\nsend {\"id\":8,\"jsonrpc\":\"2.0\",\"method\":\"workspace/configuration\"}\n"
        "read\nsend {\"id\":9,\"jsonrpc\":\"2.0\",\"method\":\"client/registerCapability\"}\n"
        "send " +
            BODY_27 + "\nread\nsend {\"id\":2,\"result\":null}\nread\nexit 0",
        30s, record);
    ASSERT_TRUE(client) << client.error().text;
    EXPECT_EQ(outcome(client->request("initialize", nullptr)), R"(result "abcdefg")");
  }
  // Nothing was written for id 9: the frame after the reply to 8 is already the "shutdown" of the
  // destructor.
  EXPECT_EQ(read_file(record),
            frame(R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":null})") +
                frame(R"({"id":7,"jsonrpc":"2.0","result":[null,null]})") +
                frame(R"({"id":8,"jsonrpc":"2.0","result":[]})") +
                frame(R"({"id":2,"jsonrpc":"2.0","method":"shutdown","params":null})") +
                frame(R"({"jsonrpc":"2.0","method":"exit"})"));
}

TEST(LspClient, WriteTakesInWhatTheServerWritesMeanwhile) {
  // The server writes 2 MiB before it reads again: more than both pipes hold, so a client
  // that only wrote would wait for room until its deadline.
  Result<LspClient> client =
      start_fake("read\nsend " + BODY_27 +
                     "\nlogs 2048\nread\nread\nsend {\"id\":2,\"result\":\"done\"}\nhang",
                 5s);
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(outcome(client->request("initialize", nullptr)), R"(result "abcdefg")");
  // 1 MiB does not fit into the pipe at once, so the write has to wait for room while the server
  // is still busy with its own output.
  Result<Done> sent = client->notify("textDocument/didOpen", {{"text", std::string(1 << 20, 'x')}});
  ASSERT_TRUE(sent) << sent.error().text;
  // What was taken in during the write comes before this answer in the stream, so lost or
  // reordered bytes would show up here as a broken frame or a missing answer.
  EXPECT_EQ(outcome(client->request("workspace/symbol", nullptr)), R"(result "done")");
}

// One MiB comes before the request is read and another before the answer. If standard error went
// to a pipe that nobody emptied, the server would block there and never reply.
TEST(LspClient, StandardErrorSpamIsDiscarded) {
  Result<LspClient> client =
      start_fake("stderr 1048576\nread\nstderr 1048576\nsend " + BODY_27 + "\nhang");
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(outcome(client->request("initialize", nullptr)), R"(result "abcdefg")");
}

TEST(LspClient, WriteToClosedInputFailsWithoutSignal) {
  // The input is closed before the answer is sent, so it is certain to be closed once request()
  // returns. The server then stays alive and silent, which makes the next write fail; had it
  // ended, the message would have been dropped without a failure.
  Result<LspClient> client = start_fake("read\nclose_stdin\nsend " + BODY_27 + "\nhang");
  ASSERT_TRUE(client) << client.error().text;
  EXPECT_EQ(outcome(client->request("initialize", nullptr)), R"(result "abcdefg")");
  Result<Done> sent = client->notify("initialized", json::Value::object());
  ASSERT_FALSE(sent);
  // The system's text for EPIPE. Getting this far also shows that no SIGPIPE ended the test
  // process.
  EXPECT_EQ(sent.error().text, "Broken pipe");
}

TEST(LspClient, StalledReaderTimesOutTheWrite) {
  // The server never reads: a message larger than the pipe's buffer cannot be written.
  Result<LspClient> client = start_fake("hang", 200ms);
  ASSERT_TRUE(client) << client.error().text;
  // The server writes nothing either, so there is no output to absorb and only the 200 ms deadline
  // ends the wait.
  Result<Done> sent = client->notify("textDocument/didOpen", {{"text", std::string(1 << 20, 'x')}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text.rfind("LSP_TIMEOUT: ", 0), 0u) << sent.error().text;
}

TEST(LspClient, IdsCountFromOne) {
  test_support::TempTree dir;
  std::string record = dir.path("received");
  {
    Result<LspClient> client =
        start_fake("read\nsend {\"id\":1}\nread\nsend {\"id\":2}\nhang", 30s, record);
    ASSERT_TRUE(client) << client.error().text;
    // The answer holds nothing but an id, which counts as a null result.
    EXPECT_EQ(outcome(client->request("a", 1)), "result null");
    EXPECT_EQ(outcome(client->request("b", 2)), "result null");
  }
  std::string received = read_file(record);
  // Searches for the body alone, so the header lines between the frames do not matter.
  EXPECT_NE(received.find(R"({"id":1,"jsonrpc":"2.0","method":"a","params":1})"),
            std::string::npos);
  EXPECT_NE(received.find(R"({"id":2,"jsonrpc":"2.0","method":"b","params":2})"),
            std::string::npos);
}

TEST(LspClient, MovedClientOwnsTheServer) {
  Result<LspClient> started = start_fake("read\nsend " + BODY_27 + "\nhang");
  ASSERT_TRUE(started) << started.error().text;
  LspClient first = std::move(started.value());
  LspClient second = std::move(first);
  // Reading a moved-from client is intended here: it reports 0, and its destructor leaves the
  // server to the new owner.
  EXPECT_EQ(first.child(), 0);
  // Shows that the pipes and the id counter moved along with the process.
  EXPECT_EQ(outcome(second.request("x", nullptr)), R"(result "abcdefg")");
}

// A child that ended while a server is being started may be that server, not yet known as
// one: a client that ends meanwhile leaves it to whoever waits for it.
TEST(LspClient, AnEndedChildIsLeftAloneWhileAServerIsStarted) {
  pid_t child = ::fork();
  // _exit() skips the exit handlers and stream buffers copied from the test process, which would
  // otherwise run or be flushed twice.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info{};
  // Blocks until the child has ended, and WNOWAIT leaves it waitable, so it is certainly an
  // unreaped child before the client below ends.
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0) << "ended, not reaped";
  {
    // Declared first and therefore destroyed last: the hold is still in force while the client
    // "ending" is destroyed at the end of the block.
    ServerSpawnHold starting;
    Result<LspClient> started = start_fake("hang");
    ASSERT_TRUE(started) << started.error().text;
    LspClient ending = std::move(started.value());
  }
  // Returns the child's id at once if it is still unreaped. Had the client's destructor reaped it,
  // the call would give -1.
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), child) << "reaped by the client that ended";
}

}  // namespace
}  // namespace engine
