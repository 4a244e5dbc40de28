// "patch.apply" through the built service over TCP.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using nlohmann::json;

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

json patch_payload(const std::string& target, const std::string& search,
                   const std::string& replace) {
  return {{"target", target},
          {"search_replace_blocks", json::array({{{"search", search}, {"replace", replace}}})}};
}

TEST(E2ePatch, RelativeTargetIsPatchedBesideTheServiceWorkingDirectory) {
  harness::TempTree tree;
  tree.write("src/App.java", "class App { int v = 1; }\n");
  harness::Service service({}, tree.path());
  harness::Connection connection(service.port());
  connection.send(harness::envelope_line("patch.apply",
                                         patch_payload("src/App.java", "int v = 1;", "int v = 2;"),
                                         "p1", "t1", "s1") +
                  "\n");
  EXPECT_EQ(connection.read_line(),
            R"({"version":"v0","request_id":"p1","trace_id":"t1","status":"ok","data":)"
            R"({"backup_file":"src/App.java.patchlet.bak","replacements":1,)"
            R"("target_file":"src/App.java"},"error":null,"fallback_used":false,)"
            R"("cost":{"duration_ms":1}})");
  EXPECT_EQ(read(tree.join("src/App.java")), "class App { int v = 2; }\n");
  EXPECT_EQ(read(tree.join("src/App.java.patchlet.bak")), "class App { int v = 1; }\n");
}

TEST(E2ePatch, SearchMissIsAnsweredInBand) {
  harness::TempTree tree;
  std::string target = tree.write("App.java", "class App {}\n");
  harness::Service service;
  harness::Connection connection(service.port());
  connection.send(harness::envelope_line("patch.apply", patch_payload(target, "absent", "x")) +
                  "\n");
  EXPECT_EQ(connection.read_line(),
            R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
            R"("error":{"code":"PATCHLET_SEARCH_MISS",)"
            R"("message":"search block not found in target file","retryable":false,)"
            R"("node":"Execute","details":{"file":)" +
                json(target).dump() +
                R"(,"search_excerpt":"absent"}},"fallback_used":false,)"
                R"("cost":{"duration_ms":0}})");
  EXPECT_EQ(read(target), "class App {}\n");
  EXPECT_FALSE(std::filesystem::exists(target + ".patchlet.bak"));
}

TEST(E2ePatch, ConcurrentPatchesOfOneFileKeepEveryEdit) {
  constexpr int kClients = 32;
  harness::TempTree tree;
  std::string content;
  for (int i = 0; i < kClients; ++i) content += "value" + std::to_string(i) + " = old;\n";
  std::string target = tree.write("Shared.java", content);
  harness::Service service;

  std::vector<std::unique_ptr<harness::Connection>> connections;
  for (int i = 0; i < kClients; ++i) {
    connections.push_back(std::make_unique<harness::Connection>(service.port()));
  }
  // Every request is on the wire before the first answer is read.
  for (int i = 0; i < kClients; ++i) {
    std::string n = std::to_string(i);
    connections[i]->send(
        harness::envelope_line(
            "patch.apply", patch_payload(target, "value" + n + " = old;", "value" + n + " = new;"),
            "r" + n) +
        "\n");
  }
  std::string expected;
  for (int i = 0; i < kClients; ++i) {
    std::optional<std::string> line = connections[i]->read_line();
    ASSERT_TRUE(line) << i;
    json answer = json::parse(*line);
    EXPECT_EQ(answer["status"], "ok") << *line;
    EXPECT_EQ(answer["data"]["replacements"], 1) << *line;
    expected += "value" + std::to_string(i) + " = new;\n";
  }
  EXPECT_EQ(read(target), expected);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tree.path())) {
    names.insert(entry.path().filename());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Shared.java", "Shared.java.patchlet.bak"}));
}

// The service run as the unprivileged user nobody, from a copy in a folder every user can
// reach (the build folder may not be). REQUIRES: root.
class ServiceAsNobody {
 public:
  ServiceAsNobody() {
    ::chmod(bin_.path().c_str(), 0755);
    std::string copy = bin_.join("vorn_adapter");
    std::filesystem::copy_file(VORN_ADAPTER_PATH, copy);
    ::chmod(copy.c_str(), 0755);
    port_ = harness::free_port();
    std::string address = "127.0.0.1:" + std::to_string(port_);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("VORN_ADAPTER_ADDR", address.c_str(), 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(126);
      ::execl(copy.c_str(), "vorn_adapter", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(out[1]);
    std::string ready;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') ready += c;
    ::close(out[0]);
    if (ready != "vorn_adapter listening on " + address) {
      throw std::runtime_error("the service did not start as nobody: " + ready);
    }
  }
  ~ServiceAsNobody() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }

 private:
  harness::TempTree bin_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

std::string apply_failed(const std::string& target, const std::string& text) {
  return R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
         R"("error":{"code":"PATCHLET_APPLY_FAILED","message":"patch apply failed: )" +
         text + R"(","retryable":true,"node":"Execute","details":{"file":)" + json(target).dump() +
         R"(,"search_excerpt":"old"}},"fallback_used":false,"cost":{"duration_ms":0}})";
}

// As nobody, a file of root that is read-only is refused whatever its directory allows,
// and a target holding a NUL names no file; neither leaves anything behind.
TEST(E2ePatch, UnprivilegedServiceRefusesWhatItMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of root and to be nobody";
  harness::TempTree tree;
  ::chmod(tree.path().c_str(), 0777);
  std::string target = tree.write("a.txt", "old text\n");
  ::chmod(target.c_str(), 0444);
  ServiceAsNobody service;
  harness::Connection connection(service.port());
  static const struct {
    std::string target;
    std::string text;
  } cases[] = {
      {target, "Permission denied"},
      {target + std::string("\0.java", 6), "Invalid argument"},
  };
  for (const auto& c : cases) {
    connection.send(harness::envelope_line("patch.apply", patch_payload(c.target, "old", "new")) +
                    "\n");
    EXPECT_EQ(connection.read_line(), apply_failed(c.target, c.text)) << c.text;
    EXPECT_EQ(read(target), "old text\n") << c.text;
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u) << c.text;
    EXPECT_EQ(status.st_mode & 07777, 0444u) << c.text;
    EXPECT_EQ(status.st_nlink, 1u) << c.text;
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree.path())) {
      names.insert(entry.path().filename());
    }
    EXPECT_EQ(names, std::set<std::string>{"a.txt"}) << c.text;
  }
}

}  // namespace
