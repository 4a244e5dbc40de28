// What an LspClient signals and waits for when it is destroyed. This binary is linked with
// kill() and waitpid() wrapped (cmake/graph.cmake): every call the client makes is recorded,
// and only the process a test started (its id or its group) is passed on to the system, so
// a client that aimed at any other target would fail the test instead of reaching other
// processes.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "engine/lsp_client.h"
#include "engine/lsp_session.h"

extern "C" int __real_kill(pid_t pid, int signal);
extern "C" pid_t __real_waitpid(pid_t pid, int* status, int options);

namespace {

struct Call {
  std::string function;  // "kill" or "waitpid"
  pid_t target;
};

std::vector<Call> calls;
pid_t allowed = 0;  // the process the current test started; 0 when none

bool may_reach(pid_t target) { return allowed > 1 && (target == allowed || target == -allowed); }

}  // namespace

extern "C" int __wrap_kill(pid_t pid, int signal) {
  calls.push_back({"kill", pid});
  if (!may_reach(pid)) {
    errno = EPERM;
    return -1;
  }
  return __real_kill(pid, signal);
}

extern "C" pid_t __wrap_waitpid(pid_t pid, int* status, int options) {
  calls.push_back({"waitpid", pid});
  if (!may_reach(pid) || pid < 0) {
    errno = ECHILD;
    return -1;
  }
  return __real_waitpid(pid, status, options);
}

namespace engine {
namespace {

using namespace std::chrono_literals;

const std::string FAKE_LSP = VORN_BINARY_DIR "/fake_lsp";
const LanguageServer& TYPESCRIPT = *find_language_server("typescript");

Result<LspClient> start_fake(const std::string& script) {
  ::setenv("FAKE_LSP_SCRIPT", script.c_str(), 1);
  ::unsetenv("FAKE_LSP_RECORD");
  return start_language_server(TYPESCRIPT, "/", ServerLaunch{FAKE_LSP, 30s});
}

// The targets of the recorded calls that the started process `pid` does not account for.
std::vector<std::string> stray_calls(pid_t pid) {
  std::vector<std::string> stray;
  for (const Call& call : calls) {
    if (pid <= 1 || (call.target != pid && call.target != -pid)) {
      stray.push_back(call.function + "(" + std::to_string(call.target) + ")");
    }
  }
  return stray;
}

// The recorded calls of `function`, in order, as "function(target)".
std::vector<std::string> calls_of(const std::string& function) {
  std::vector<std::string> found;
  for (const Call& call : calls) {
    if (call.function != function) continue;
    found.push_back(function + "(" + std::to_string(call.target) + ")");
  }
  return found;
}

TEST(LspClientRelease, ClientsWithoutAServerSignalNothing) {
  const struct {
    const char* name;
    pid_t child;
  } cases[] = {{"no process", -1}, {"zero", 0}, {"init", 1}};
  calls.clear();
  { LspClient client; }
  EXPECT_EQ(stray_calls(0), std::vector<std::string>{}) << "default-constructed";
  for (const auto& c : cases) {
    calls.clear();
    { LspClient client(c.child, -1, -1, 1s); }
    EXPECT_EQ(stray_calls(0), std::vector<std::string>{}) << c.name;
  }
}

TEST(LspClientRelease, MovedFromClientsSignalNothing) {
  Result<LspClient> started = start_fake("hang");
  ASSERT_TRUE(started) << started.error().text;
  pid_t pid = started->child();
  ASSERT_GT(pid, 1);
  allowed = pid;
  calls.clear();
  {
    LspClient constructed = std::move(started.value());
    LspClient assigned;
    assigned = std::move(constructed);
    EXPECT_EQ(constructed.child(), 0);
    {
      LspClient moved_from = std::move(constructed);
      LspClient empty;
      empty = LspClient();
    }
    EXPECT_EQ(stray_calls(0), std::vector<std::string>{}) << "moved-from clients";
    LspClient last = std::move(assigned);
  }
  // The one owner ended exactly its own server: the group, the process, the wait.
  EXPECT_EQ(stray_calls(pid), std::vector<std::string>{});
  bool killed_group = false, reaped = false;
  for (const Call& call : calls) {
    killed_group = killed_group || (call.function == "kill" && call.target == -pid);
    reaped = reaped || (call.function == "waitpid" && call.target == pid);
  }
  EXPECT_TRUE(killed_group);
  EXPECT_TRUE(reaped);
  allowed = 0;
}

TEST(LspClientRelease, ServerThatEndsInOrderLeavesOnlyItsGroupToSignal) {
  // Answers "shutdown", reads "exit" and leaves.
  Result<LspClient> started = start_fake("read\nsend {\"id\":1,\"result\":null}\nread\nexit 0");
  ASSERT_TRUE(started) << started.error().text;
  pid_t pid = started->child();
  ASSERT_GT(pid, 1);
  allowed = pid;
  calls.clear();
  { LspClient client = std::move(started.value()); }
  EXPECT_EQ(stray_calls(pid), std::vector<std::string>{});
  // The server was waited for after "exit", so only its group is signalled: a client that
  // fell back to killing would signal the server itself as well.
  EXPECT_EQ(calls_of("kill"), std::vector<std::string>{"kill(" + std::to_string(-pid) + ")"});
  std::vector<std::string> waits = calls_of("waitpid");
  EXPECT_FALSE(waits.empty());
  EXPECT_EQ(waits, std::vector<std::string>(waits.size(), "waitpid(" + std::to_string(pid) + ")"));
  allowed = 0;
}

}  // namespace
}  // namespace engine
