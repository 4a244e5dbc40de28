// "patch.apply" through the built service over TCP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/answer_lines.h"
#include "tests/files.h"
#include "tests/harness.h"

namespace {

using nlohmann::json;

using test_support::read_file;

// nlohmann reads a braced list of pairs that start with a string as an object, so the inner braces
// become one search/replace object; json::array keeps the list around it an array, here with a
// single block.
json patch_payload(const std::string& target, const std::string& search,
                   const std::string& replace) {
  return {{"target", target},
          {"search_replace_blocks", json::array({{{"search", search}, {"replace", replace}}})}};
}

TEST(E2ePatch, RelativeTargetIsPatchedBesideTheServiceWorkingDirectory) {
  harness::TempTree tree;
  tree.write("src/App.java", "class App { int v = 1; }\n");
  // The second argument puts the service in the tree, so the relative "src/App.java" can only be
  // found if the target is resolved against the service's own working directory.
  harness::Service service({}, tree.path());
  harness::Connection connection(service.port());
  connection.send(harness::envelope_line("patch.apply",
                                         patch_payload("src/App.java", "int v = 1;", "int v = 2;"),
                                         "p1", "t1", "s1") +
                  "\n");
  // The whole line is compared, so key order and the null error count too. Both paths come back
  // relative, as the target was sent.
  EXPECT_EQ(connection.read_line(),
            R"({"version":"v0","request_id":"p1","trace_id":"t1","status":"ok","data":)"
            R"({"backup_file":"src/App.java.patchlet.bak","replacements":1,)"
            R"("target_file":"src/App.java"},"error":null,"fallback_used":false,)"
            R"("cost":{"duration_ms":1}})");
  EXPECT_EQ(read_file(tree.join("src/App.java")), "class App { int v = 2; }\n");
  EXPECT_EQ(read_file(tree.join("src/App.java.patchlet.bak")), "class App { int v = 1; }\n");
}

TEST(E2ePatch, SearchMissIsAnsweredInBand) {
  harness::TempTree tree;
  std::string target = tree.write("App.java", "class App {}\n");
  harness::Service service;
  harness::Connection connection(service.port());
  connection.send(harness::envelope_line("patch.apply", patch_payload(target, "absent", "x")) +
                  "\n");
  // A missing answer is an empty optional, which compares unequal to the string and fails here.
  // json(target).dump() quotes and escapes the path as the service has to.
  EXPECT_EQ(connection.read_line(),
            R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
            R"("error":{"code":"PATCHLET_SEARCH_MISS",)"
            R"("message":"search block not found in target file","retryable":false,)"
            R"("node":"Execute","details":{"file":)" +
                json(target).dump() +
                R"(,"search_excerpt":"absent"}},"fallback_used":false,)"
                R"("cost":{"duration_ms":0}})");
  // A miss must leave the file as it was and must not create a backup either.
  EXPECT_EQ(read_file(target), "class App {}\n");
  EXPECT_FALSE(std::filesystem::exists(target + ".patchlet.bak"));
}

TEST(E2ePatch, ConcurrentPatchesOfOneFileKeepEveryEdit) {
  constexpr int kClients = 32;
  harness::TempTree tree;
  std::string content;
  // Each client owns one line. The search text includes " = old;", so "value1 = old;" does not
  // match inside "value11 = old;" and each patch replaces exactly one occurrence.
  for (int i = 0; i < kClients; ++i) content += "value" + std::to_string(i) + " = old;\n";
  std::string target = tree.write("Shared.java", content);
  harness::Service service;

  std::vector<std::unique_ptr<harness::Connection>> connections;
  // One connection per client lets the requests be pending together instead of queueing behind
  // each other on one stream.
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
    // Answers are collected by connection, so the order in which the service applied the patches
    // does not matter.
    std::optional<std::string> line = connections[i]->read_line();
    ASSERT_TRUE(line) << i;
    json answer = json::parse(*line);
    EXPECT_EQ(answer["status"], "ok") << *line;
    EXPECT_EQ(answer["data"]["replacements"], 1) << *line;
    expected += "value" + std::to_string(i) + " = new;\n";
  }
  // Had two patches read the same content and written in turn, the later write would bring back
  // the other's "old" line.
  EXPECT_EQ(read_file(target), expected);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tree.path())) {
    names.insert(entry.path().filename());
  }
  // Temporaries must be gone once the answers are in. Just the names are compared, not what the
  // backup holds.
  EXPECT_EQ(names, (std::set<std::string>{"Shared.java", "Shared.java.patchlet.bak"}));
}

std::string apply_failed(const std::string& target, const std::string& text) {
  return test_support::error_line(
      "PATCHLET_APPLY_FAILED", "patch apply failed: " + text, true, "Execute",
      R"({"file":)" + json(target).dump() + R"(,"search_excerpt":"old"})");
}

// A read-only file (root's, patched by the service run as nobody, or the tests' own user's)
// is refused whatever its directory allows, and a target holding a NUL names no file;
// neither leaves anything behind.
TEST(E2ePatch, UnprivilegedServiceRefusesWhatItMayNotWrite) {
  // With mode 0777 on the directory, creating a backup or renaming a new file over the target
  // would be permitted, so only the file's own mode 0444 can cause the refusal.
  harness::TempTree tree;
  ::chmod(tree.path().c_str(), 0777);
  std::string target = tree.write("a.txt", "old text\n");
  ::chmod(target.c_str(), 0444);
  harness::UnprivilegedService service;
  harness::Connection connection(service.port());
  // The second target needs the explicit length 6, because a string built from the bare literal
  // would end at its leading NUL. A service that cut the path at the NUL would reach a.txt itself
  // and answer "Permission denied" instead.
  const struct {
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
    EXPECT_EQ(read_file(target), "old text\n") << c.text;
    // Content alone would not show a file swapped for an identical copy: a copy made by the
    // service could differ in owner or mode, and a leftover hard link would raise the link count
    // to 2.
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid()) << c.text;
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
