// The service under faults: clients that vanish, trees that change or loop or hold files
// that are not regular, and language servers that crash, lie or hang. After every fault the
// service answers the next request, keeps no descriptor of the gone peer and leaves no
// process of a language server behind.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/processes.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

using harness::SANITIZED;

// ---- helpers ----

// Polls `done` every 20 ms until it holds or 30 s have passed; returns its last value.
bool eventually(const std::function<bool()>& done) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// "{prefix}{n}", built by appending (g++ 12 warns falsely on "x" + std::to_string()).
std::string numbered(std::string prefix, int n) {
  prefix += std::to_string(n);
  return prefix;
}

std::string text_of(const json& value, const char* key) {
  if (!value.is_object() || !value.contains(key) || !value[key].is_string()) return "";
  return value[key].get<std::string>();
}

std::string code_of(const json& answer) {
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object()) return "";
  return text_of(answer["error"], "code");
}

std::string message_of(const json& answer) {
  if (!answer.is_object() || !answer.contains("error") || !answer["error"].is_object()) return "";
  return text_of(answer["error"], "message");
}

// One request on a fresh connection.
json ask(uint16_t port, const std::string& line) {
  harness::Connection connection(port);
  return harness::exchange(connection, line);
}

// The service answers a health request.
void expect_serving(uint16_t port) {
  json health = ask(port, harness::envelope_line("system.health", json::object(), "health"));
  EXPECT_EQ(text_of(health, "status"), "ok") << health.dump();
}

// An answer that is a well-formed envelope for `request_id`: "ok", or "error" with an
// error object carrying a code and a message.
void expect_clean_envelope(const json& answer, const std::string& request_id) {
  ASSERT_TRUE(answer.is_object()) << "no answer for " << request_id;
  EXPECT_EQ(text_of(answer, "request_id"), request_id) << answer.dump();
  std::string status = text_of(answer, "status");
  if (status == "ok") return;
  EXPECT_EQ(status, "error") << answer.dump();
  EXPECT_FALSE(code_of(answer).empty()) << answer.dump();
  EXPECT_FALSE(message_of(answer).empty()) << answer.dump();
}

using test_support::descendants_of;

// Live processes whose command line contains `marker`.
std::vector<pid_t> processes_with(const std::string& marker) {
  return test_support::processes_with_command_line(marker);
}

// A Java tree of `files` files with `methods` methods each (a few MiB: a scan takes a
// while).
void write_big_tree(const harness::TempTree& tree, int files, int methods) {
  std::string body;
  for (int m = 0; m < methods; ++m) {
    body += "  public void method";
    body += std::to_string(m);
    body += "(int value, String name) {\n    value++;\n  }\n";
  }
  for (int f = 0; f < files; ++f) {
    std::string name = "Big" + std::to_string(f);
    tree.write("pkg" + std::to_string(f % 10) + "/" + name + ".java",
               "public class " + name + " {\n" + body + "}\n");
  }
}

// ---- clients ----

TEST(E2eClientFaults, ResetInTheMiddleOfALine) {
  harness::Service service;
  expect_serving(service.port());
  int baseline = test_support::open_descriptor_count(service.pid());
  for (int round = 0; round < 20; ++round) {
    harness::Connection connection(service.port());
    connection.send(R"({"version":"v0","request_id":"half","trace_id":"t","act)");
    linger hard{1, 0};
    ASSERT_EQ(::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
    // The destructor closes the socket: with a zero linger the peer gets a reset.
  }
  expect_serving(service.port());
  EXPECT_TRUE(eventually([&] {
    return test_support::open_descriptor_count(service.pid()) <= baseline;
  })) << "descriptors before: "
      << baseline << ", after: " << test_support::open_descriptor_count(service.pid());
}

TEST(E2eClientFaults, HalfCloseAfterALineWithoutLineFeedIsAnsweredThenClosed) {
  harness::Service service;
  harness::Connection connection(service.port());
  connection.send(harness::envelope_line("system.health", json::object(), "last"));
  connection.shutdown_write();
  std::string all = connection.read_all();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), '\n');
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
  json answer = json::parse(all.substr(0, all.size() - 1), nullptr, false);
  EXPECT_EQ(text_of(answer, "request_id"), "last") << all;
  EXPECT_EQ(text_of(answer, "status"), "ok") << all;
  // read_all returned because the service closed its side, not because of a time limit.
  char byte;
  EXPECT_EQ(::recv(connection.fd(), &byte, 1, MSG_DONTWAIT), 0);
}

TEST(E2eClientFaults, DisconnectWhileALongActionRunsDropsOnlyThatAnswer) {
  harness::TempTree tree;
  // Big enough that the scans are still running when their clients are gone.
  const int files = SANITIZED ? 40 : 200;
  write_big_tree(tree, files, 2000);
  harness::Service service;
  expect_serving(service.port());
  int baseline = test_support::open_descriptor_count(service.pid());
  // Several clients ask for the big map and leave at once; the scans run on.
  for (int i = 0; i < 8; ++i) {
    harness::Connection connection(service.port());
    connection.send(harness::envelope_line("repo.map", {{"path", tree.path()}}, "gone") + "\n");
  }
  // Meanwhile and afterwards new connections are served.
  expect_serving(service.port());
  harness::Connection next(service.port());
  json map =
      harness::exchange(next, harness::envelope_line("repo.map", {{"path", tree.path()}}, "stays"));
  EXPECT_EQ(text_of(map, "request_id"), "stays");
  ASSERT_EQ(text_of(map, "status"), "ok") << map.dump().substr(0, 300);
  EXPECT_EQ(map["data"]["files"].size(), static_cast<size_t>(files));
  expect_serving(service.port());
  // Once the dropped scans are over, their sockets are gone too.
  int held_by_test = 1;  // `next` is still open
  EXPECT_TRUE(eventually([&] {
    return test_support::open_descriptor_count(service.pid()) <= baseline + held_by_test;
  })) << "descriptors before: "
      << baseline << ", after: " << test_support::open_descriptor_count(service.pid());
}

TEST(E2eClientFaults, ManyAbruptPeersLeaveNoDescriptorBehind) {
  harness::Service service;
  expect_serving(service.port());
  int baseline = test_support::open_descriptor_count(service.pid());
  for (int round = 0; round < 200; ++round) {
    harness::Connection connection(service.port());
    switch (round % 4) {
      case 0:  // nothing at all
        break;
      case 1:  // a whole request, then gone before the answer is read
        connection.send(harness::envelope_line("system.health", json::object()) + "\n");
        break;
      case 2: {  // a pipelined batch, then a reset
        std::string batch;
        for (int i = 0; i < 100; ++i) {
          batch += harness::envelope_line("system.health", json::object()) + "\n";
        }
        connection.send(batch);
        linger hard{1, 0};
        ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        break;
      }
      default:  // half a GET
        connection.send("GET /health HTTP/1.1\r\nHost: x");
        break;
    }
  }
  expect_serving(service.port());
  EXPECT_TRUE(eventually([&] {
    return test_support::open_descriptor_count(service.pid()) <= baseline;
  })) << "descriptors before: "
      << baseline << ", after: " << test_support::open_descriptor_count(service.pid());
}

// ---- files ----

TEST(E2eFileFaults, TreeChangingDuringScansGivesOnlyCleanAnswers) {
  harness::TempTree tree;
  write_big_tree(tree, 40, 200);
  harness::Service service;
  // Stopped and joined when the test leaves, also through a failed assertion.
  std::jthread churn([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      std::string dir = tree.join("churn" + std::to_string(i % 7));
      std::error_code ec;
      fs::remove_all(dir, ec);
      tree.write("churn" + std::to_string(i % 7) + "/sub/C" + std::to_string(i) + ".java",
                 "class C" + std::to_string(i) + " {\n  void run() {\n  }\n}\n");
      fs::remove(
          tree.join("pkg" + std::to_string(i % 10) + "/Big" + std::to_string(i % 40) + ".java"),
          ec);
      tree.write("pkg" + std::to_string(i % 10) + "/Big" + std::to_string(i % 40) + ".java",
                 "class Big {\n}\n");
    }
  });
  harness::Connection connection(service.port());
  static const char* const actions[] = {"repo.map", "system.warmup", "symbol.lookup.fuzzy"};
  for (int round = 0; round < 60; ++round) {
    std::string id = numbered("r", round);
    json payload = {{"path", tree.path()}, {"symbol", "Big"}};
    json answer =
        harness::exchange(connection, harness::envelope_line(actions[round % 3], payload, id));
    expect_clean_envelope(answer, id);
    if (text_of(answer, "status") == "error") {
      EXPECT_EQ(code_of(answer), "COMMON_INTERNAL") << answer.dump();
      EXPECT_THAT(message_of(answer),
                  ::testing::StartsWith(std::string(actions[round % 3]) + " failed: "));
    }
  }
  churn.request_stop();
  churn.join();
  expect_serving(service.port());
}

TEST(E2eFileFaults, FileTruncatedWhileReadGivesOnlyCleanAnswers) {
  harness::TempTree tree;
  std::string body = "public class Huge {\n";
  for (int m = 0; m < (SANITIZED ? 20000 : 100000); ++m)
    body += "  public void m" + std::to_string(m) + "() {\n  }\n";
  body += "}\n";
  std::string path = tree.write("Huge.java", body);
  harness::Service service;
  std::jthread truncator([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      ::truncate(path.c_str(), static_cast<off_t>(body.size() / 3));
      ::truncate(path.c_str(), 0);
      tree.write("Huge.java", body);
    }
  });
  harness::Connection connection(service.port());
  for (int round = 0; round < 30; ++round) {
    std::string id = numbered("t", round);
    json answer = harness::exchange(
        connection, harness::envelope_line("repo.map", {{"path", tree.path()}}, id));
    expect_clean_envelope(answer, id);
  }
  truncator.request_stop();
  truncator.join();
  expect_serving(service.port());
}

// A symbolic-link loop in every walk: the scan, the warmup snapshot, the language detection
// and the call-graph fingerprint all finish and answer.
TEST(E2eFileFaults, SymlinkLoopsEndEveryWalk) {
  harness::TempTree tree;
  tree.write("src/A.java", "public class A {\n  public void run() {\n  }\n}\n");
  tree.write("web/app.ts", "export function run() {}\n");
  ASSERT_EQ(::symlink("..", tree.join("src/up").c_str()), 0);
  ASSERT_EQ(::symlink(".", tree.join("src/self").c_str()), 0);
  ASSERT_EQ(::symlink(tree.path().c_str(), tree.join("web/root").c_str()), 0);
  ASSERT_EQ(::symlink("B.java", tree.join("src/C.java").c_str()), 0);  // file links in a ring
  ASSERT_EQ(::symlink("C.java", tree.join("src/B.java").c_str()), 0);
  // Links that stay inside the tree: one that leads back out would send the language
  // detection, which follows directory links, through the whole temp directory.
  harness::TempTree java_only;
  java_only.write("deep/A.java", "class A {\n}\n");
  ASSERT_EQ(::symlink(".", java_only.join("loop").c_str()), 0);
  ASSERT_EQ(::symlink("..", java_only.join("deep/up").c_str()), 0);

  // An empty PATH entry first: graph.calls reaches the fingerprint, then cannot start a server.
  harness::TempTree no_tools;
  harness::Service service({{"PATH", no_tools.path()}});
  harness::Connection connection(service.port());

  json map = harness::exchange(connection,
                               harness::envelope_line("repo.map", {{"path", tree.path()}}, "map"));
  ASSERT_EQ(text_of(map, "status"), "ok") << map.dump();
  std::set<std::string> paths;
  for (const auto& file : map["data"]["files"]) paths.insert(file["path"].get<std::string>());
  EXPECT_EQ(paths, std::set<std::string>{"src/A.java"}) << map.dump();

  json warmup = harness::exchange(
      connection, harness::envelope_line("system.warmup", {{"path", tree.path()}}, "warm"));
  expect_clean_envelope(warmup, "warm");

  json java = harness::exchange(
      connection, harness::envelope_line("graph.calls",
                                         {{"path", java_only.path()}, {"symbol", "run"}}, "java"));
  ASSERT_EQ(text_of(java, "status"), "ok") << java.dump();
  EXPECT_EQ(java["data"]["language"], "java") << java.dump();

  json ts = harness::exchange(
      connection,
      harness::envelope_line("graph.calls", {{"path", tree.path()}, {"symbol", "run"}}, "ts"));
  EXPECT_EQ(text_of(ts, "request_id"), "ts");
  EXPECT_EQ(code_of(ts), "VORN_LSP_UNAVAILABLE") << ts.dump();
  expect_serving(service.port());
}

// Only regular files are read: `tree` holds Real.java and the special files `names`, each
// with the extension java; they are passed over without blocking the scan, the warmup or a
// lookup, and a patch of one is refused without a backup.
void expect_special_files_passed_over(const harness::TempTree& tree,
                                      const std::vector<std::string>& names) {
  harness::Service service;
  harness::Connection connection(service.port());

  json map = harness::exchange(connection,
                               harness::envelope_line("repo.map", {{"path", tree.path()}}, "map"));
  ASSERT_EQ(text_of(map, "status"), "ok") << map.dump();
  ASSERT_EQ(map["data"]["files"].size(), 1u) << map.dump();
  EXPECT_EQ(map["data"]["files"][0]["path"], "Real.java");

  json warmup = harness::exchange(
      connection, harness::envelope_line("system.warmup", {{"path", tree.path()}}, "warm"));
  expect_clean_envelope(warmup, "warm");
  json fuzzy = harness::exchange(
      connection, harness::envelope_line("symbol.lookup.fuzzy",
                                         {{"path", tree.path()}, {"symbol", "Real"}}, "fz"));
  EXPECT_EQ(text_of(fuzzy, "status"), "ok") << fuzzy.dump();

  for (const std::string& name : names) {
    json patch = harness::exchange(
        connection,
        harness::envelope_line("patch.apply",
                               {{"target", tree.join(name)},
                                {"search_replace_blocks", {{{"search", "a"}, {"replace", "b"}}}}},
                               name));
    EXPECT_EQ(code_of(patch), "PATCHLET_APPLY_FAILED") << name << ": " << patch.dump();
    EXPECT_FALSE(fs::exists(tree.join(name + ".patchlet.bak"))) << name;
  }
  expect_serving(service.port());
}

TEST(E2eFileFaults, FifoAndLinkToADeviceNamedJavaDoNotBlockTheScan) {
  harness::TempTree tree;
  tree.write("Real.java", "public class Real {\n}\n");
  ASSERT_EQ(::mkfifo(tree.join("X.java").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", tree.join("Z.java").c_str()), 0);
  expect_special_files_passed_over(tree, {"X.java", "Z.java"});
}

TEST(E2eFileFaults, CharacterDeviceNamedJavaDoesNotBlockTheScan) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a character device (mknod)";
  harness::TempTree tree;
  tree.write("Real.java", "public class Real {\n}\n");
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  ASSERT_EQ(::mknod(tree.join("Y.java").c_str(), S_IFCHR | 0644, null_device.st_rdev), 0)
      << "mknod needs CAP_MKNOD";
  expect_special_files_passed_over(tree, {"Y.java"});
}

TEST(E2eFileFaults, UnreadableDirectoryIsSkippedByTheScanAndFailsTheWarmup) {
  harness::TempTree tree;
  ::chmod(tree.path().c_str(), 0755);
  tree.write("open/A.java", "public class A {\n}\n");
  tree.write("closed/B.java", "public class B {\n}\n");
  ASSERT_EQ(::chmod(tree.join("closed").c_str(), 0), 0);
  harness::UnprivilegedService service;
  harness::Connection connection(service.port());

  json map = harness::exchange(connection,
                               harness::envelope_line("repo.map", {{"path", tree.path()}}, "map"));
  ASSERT_EQ(text_of(map, "status"), "ok") << map.dump();
  ASSERT_EQ(map["data"]["files"].size(), 1u) << map.dump();
  EXPECT_EQ(map["data"]["files"][0]["path"], "open/A.java");

  json warmup = harness::exchange(
      connection, harness::envelope_line("system.warmup", {{"path", tree.path()}}, "warm"));
  EXPECT_EQ(code_of(warmup), "COMMON_INTERNAL") << warmup.dump();
  EXPECT_THAT(message_of(warmup),
              ::testing::StartsWith("system.warmup failed: read_dir failed for "));

  json calls = harness::exchange(
      connection,
      harness::envelope_line("graph.calls", {{"path", tree.path()}, {"symbol", "A"}}, "gc"));
  EXPECT_EQ(text_of(calls, "status"), "ok") << calls.dump();
  expect_serving(service.port());
}

TEST(E2eFileFaults, UnreadableJavaFileFailsTheScanCleanly) {
  harness::TempTree tree;
  ::chmod(tree.path().c_str(), 0755);
  tree.write("A.java", "public class A {\n}\n");
  ::chmod(tree.write("Secret.java", "public class Secret {\n}\n").c_str(), 0);
  harness::UnprivilegedService service;
  json map =
      ask(service.port(), harness::envelope_line("repo.map", {{"path", tree.path()}}, "map"));
  EXPECT_EQ(code_of(map), "COMMON_INTERNAL") << map.dump();
  EXPECT_THAT(message_of(map), ::testing::StartsWith("repo.map failed: ")) << map.dump();
  expect_serving(service.port());
}

// ---- the language server ----

// A directory holding an executable "typescript-language-server" that runs fake_lsp with
// the script in FAKE_LSP_SCRIPT; every process it starts carries `marker` on its command
// line.
class FakeServerPath {
 public:
  explicit FakeServerPath(const std::string& marker) {
    std::string fake = std::string(VORN_BINARY_DIR) + "/fake_lsp";
    if (::access(fake.c_str(), X_OK) != 0) {
      throw std::runtime_error(fake + " is missing: cmake --build <build> --target fake_lsp");
    }
    std::string script = dir_.write("typescript-language-server",
                                    "#!/bin/sh\nexec " + fake + " \"$@\" " + marker + "\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string path_variable() const { return dir_.path() + ":/usr/bin:/bin"; }

 private:
  harness::TempTree dir_;
};

constexpr const char* INITIALIZE_ANSWER =
    R"(send {"jsonrpc":"2.0","id":1,"result":{"capabilities":{}}})";

struct LspCase {
  const char* name;
  std::string script;              // FAKE_LSP_SCRIPT, one step per line
  std::vector<std::string> codes;  // acceptable error codes; "ok" for a success
};

std::string lines(std::initializer_list<std::string> steps) {
  std::string out;
  for (const auto& step : steps) out += step + "\n";
  return out;
}

// Runs graph.calls against a fake server playing `script`, then checks that the service
// answers the next request and that no process of the server remains.
void run_lsp_case(const LspCase& c) {
  std::string marker = "vorn-fault-marker-" + std::to_string(::getpid()) + "-" + c.name;
  FakeServerPath fake(marker);
  harness::TempTree project;
  project.write("src/app.ts", "export function load() {}\nfunction main() { load(); }\n");
  // A fake that hangs instead of ending in order is killed after 300 ms.
  harness::Service service({{"PATH", fake.path_variable()},
                            {"FAKE_LSP_SCRIPT", c.script},
                            {"VORN_LSP_SHUTDOWN_MS", "300"}});
  harness::Connection connection(service.port());
  json warmup = harness::exchange(
      connection, harness::envelope_line("system.warmup", {{"path", project.path()}}, "warm"));
  ASSERT_EQ(text_of(warmup, "status"), "ok") << c.name << ": " << warmup.dump();

  json calls = harness::exchange(
      connection,
      harness::envelope_line("graph.calls", {{"path", project.path()}, {"symbol", "load"}}, "gc"));
  ASSERT_TRUE(calls.is_object()) << c.name << ": no answer";
  EXPECT_EQ(text_of(calls, "request_id"), "gc") << c.name;
  std::string outcome = text_of(calls, "status") == "ok" ? "ok" : code_of(calls);
  EXPECT_THAT(c.codes, ::testing::Contains(outcome)) << c.name << ": " << calls.dump();

  json health = harness::exchange(connection,
                                  harness::envelope_line("system.health", json::object(), "after"));
  EXPECT_EQ(text_of(health, "status"), "ok") << c.name << ": " << health.dump();
  EXPECT_TRUE(eventually([&] {
    return processes_with(marker).empty() && descendants_of(service.pid()).empty();
  })) << c.name
      << ": processes left: " << ::testing::PrintToString(processes_with(marker))
      << " children of the service: " << ::testing::PrintToString(descendants_of(service.pid()));
}

TEST(E2eLspFaults, EveryMisbehaviourEndsCleanly) {
  const std::string init = INITIALIZE_ANSWER;
  const LspCase cases[] = {
      {"crash-at-start", lines({"exit 3"}), {"VORN_LSP_TIMEOUT", "COMMON_INTERNAL"}},
      {"crash-after-initialize",
       lines({"read", init, "exit 1"}),
       {"VORN_LSP_TIMEOUT", "COMMON_INTERNAL"}},
      {"close-stdout-after-initialize",
       lines({"read", init, "close_stdout", "hang"}),
       {"VORN_LSP_TIMEOUT"}},
      {"crash-mid-frame",
       lines({"read", R"(raw Content-Length: 200\r\n\r\n{"jsonrpc":"2.0","id":1,)", "exit 0"}),
       {"COMMON_INTERNAL"}},
      {"huge-content-length",
       lines({"read", R"(raw Content-Length: 4611686018427387904\r\n\r\n{})", "hang"}),
       {"COMMON_INTERNAL"}},
      {"garbage-header",
       lines({"read", R"(raw garbage that is no header\r\n\r\n)", "hang"}),
       {"COMMON_INTERNAL"}},
      {"garbage-body",
       lines({"read", R"(raw Content-Length: 12\r\n\r\nnot json!!!!)", "hang"}),
       {"COMMON_INTERNAL"}},
      {"binary-header",
       lines({"read", R"(raw \xff\xfe\x00\x01\r\n\r\n)", "hang"}),
       {"COMMON_INTERNAL"}},
      {"error-answer",
       lines({"read", R"(send {"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"boom"}})",
              "hang"}),
       {"COMMON_INTERNAL"}},
      {"megabytes-on-stderr",
       lines({"stderr 8000000", "read", init, "read", "read",
              R"(send {"jsonrpc":"2.0","id":2,"result":[]})", "hang"}),
       {"ok"}},
      {"leaves-a-grandchild",
       lines({"grandchild", "read", init, "exit 0"}),
       {"VORN_LSP_TIMEOUT", "COMMON_INTERNAL"}},
      {"grandchild-and-answers",
       lines({"grandchild", "read", init, "read", "read",
              R"(send {"jsonrpc":"2.0","id":2,"result":[]})", "hang"}),
       {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_lsp_case(c);
  }
}

// A server that never answers holds its request for the bridge's silence bound (60 s for
// users, 3 s here); the service serves other connections meanwhile and answers the timeout.
TEST(E2eLspFaults, SilentServerTimesOutWhileOthersAreServed) {
  std::string marker = "vorn-fault-marker-" + std::to_string(::getpid()) + "-silent";
  FakeServerPath fake(marker);
  harness::TempTree project;
  project.write("app.ts", "export function load() {}\n");
  harness::Service service({{"PATH", fake.path_variable()},
                            {"FAKE_LSP_SCRIPT", "read\nhang\n"},
                            {"VORN_LSP_SILENCE_MS", "3000"}});
  harness::Connection connection(service.port());
  json warmup = harness::exchange(
      connection, harness::envelope_line("system.warmup", {{"path", project.path()}}, "warm"));
  ASSERT_EQ(text_of(warmup, "status"), "ok") << warmup.dump();
  connection.send(
      harness::envelope_line("graph.calls", {{"path", project.path()}, {"symbol", "load"}}, "gc") +
      "\n");
  ASSERT_TRUE(eventually([&] { return !processes_with(marker).empty(); }));
  expect_serving(service.port());
  std::optional<std::string> line = connection.read_line(120000);
  ASSERT_TRUE(line) << "no answer after the server went silent";
  json calls = json::parse(*line, nullptr, false);
  EXPECT_EQ(code_of(calls), "VORN_LSP_TIMEOUT") << *line;
  EXPECT_TRUE(eventually([&] { return processes_with(marker).empty(); }));
  expect_serving(service.port());
}

}  // namespace
