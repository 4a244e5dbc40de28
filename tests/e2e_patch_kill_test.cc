// The service killed (SIGKILL) while it patches a large file: at whatever moment it dies,
// the target holds either its old or its new content, and the backup, when there is one,
// the old content. A new content in the target implies the backup is complete.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/files.h"
#include "tests/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace fs = std::filesystem;

using harness::SANITIZED;

// Large enough that a patch takes a good while; smaller under the sanitizers, where every
// byte costs many times more.
constexpr size_t TARGET_BYTES = size_t{SANITIZED ? 8 : 200} << 20;
constexpr const char* SEARCH = "OLD_TOKEN";
constexpr const char* REPLACE = "NEW_TOKEN_LONGER";

// TARGET_BYTES of Java-like lines, each with one occurrence of SEARCH.
std::string old_content() {
  const std::string line = "    int value = OLD_TOKEN; // filler that makes the line longer\n";
  std::string content;
  content.reserve(TARGET_BYTES);
  while (content.size() + line.size() <= TARGET_BYTES) content += line;
  content.append(TARGET_BYTES - content.size(), '/');
  return content;
}

std::string replaced(const std::string& content) {
  std::string out;
  out.reserve(content.size() * 2);
  const size_t n = std::strlen(SEARCH);
  size_t from = 0;
  for (size_t at; (at = content.find(SEARCH, from)) != std::string::npos; from = at + n) {
    out.append(content, from, at - from);
    out += REPLACE;
  }
  out.append(content, from, std::string::npos);
  return out;
}

using test_support::read_file;

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Everything in `dir` but the target: the backup and any temporary left by a killed patch.
std::vector<std::string> other_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (name != "Big.java") names.push_back(name);
  }
  return names;
}

std::string patch_line(const std::string& target) {
  return harness::envelope_line(
      "patch.apply",
      {{"target", target}, {"search_replace_blocks", {{{"search", SEARCH}, {"replace", REPLACE}}}}},
      "kill");
}

enum class Outcome { old_content, new_content, torn };

Outcome classify(const std::string& content, const std::string& before, const std::string& after) {
  if (content == before) return Outcome::old_content;
  if (content == after) return Outcome::new_content;
  return Outcome::torn;
}

TEST(E2ePatchKill, KilledMidPatchLeavesOldOrNewContent) {
  harness::TempTree tree;
  const std::string target = tree.join("Big.java");
  const std::string backup = tree.join("Big.java.patchlet.bak");
  const std::string before = old_content();
  const std::string after = replaced(before);

  // One patch that runs to its end: it works, and it tells how long a patch takes here.
  write_file(target, before);
  Clock::duration full;
  {
    harness::Service service;
    harness::Connection connection(service.port());
    auto start = Clock::now();
    connection.send(patch_line(target) + "\n");
    std::optional<std::string> line = connection.read_line(600000);
    full = Clock::now() - start;
    ASSERT_TRUE(line) << "no answer to the patch";
    json answer = json::parse(*line, nullptr, false);
    ASSERT_EQ(answer.value("status", ""), "ok") << answer.dump().substr(0, 400);
    ASSERT_EQ(classify(read_file(target), before, after), Outcome::new_content);
    ASSERT_EQ(classify(read_file(backup), before, after), Outcome::old_content);
  }

  // Then kills at moments spread over that span, from at once to nearly done.
  static const std::vector<double> fractions =
      SANITIZED ? std::vector<double>{0.0, 0.3, 0.6, 0.9}
                : std::vector<double>{0.0, 0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95};
  std::string outcomes;
  for (double fraction : fractions) {
    for (const std::string& name : other_entries(tree.path())) fs::remove(tree.join(name));
    write_file(target, before);
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(full * fraction);
    {
      auto service = std::make_unique<harness::Service>();
      harness::Connection connection(service->port());
      connection.send(patch_line(target) + "\n");
      std::this_thread::sleep_for(delay);  // the moment of the kill is what is being varied
      service.reset();                     // SIGKILL, then waits for the process
    }
    std::string where = "killed after " + std::to_string(delay.count()) + " us";
    Outcome in_target = classify(read_file(target), before, after);
    EXPECT_NE(in_target, Outcome::torn) << where << ": the target is neither old nor new";
    bool has_backup = fs::exists(backup);
    if (has_backup) {
      EXPECT_EQ(classify(read_file(backup), before, after), Outcome::old_content)
          << where << ": the backup is not the old content";
    }
    if (in_target == Outcome::new_content) {
      EXPECT_TRUE(has_backup) << where << ": new content without a backup";
    }
    outcomes += where + ": target " +
                (in_target == Outcome::old_content   ? "old"
                 : in_target == Outcome::new_content ? "new"
                                                     : "TORN") +
                (has_backup ? ", backup old" : ", no backup") + ", other entries " +
                std::to_string(other_entries(tree.path()).size() - (has_backup ? 1 : 0)) + "\n";
  }
  RecordProperty("outcomes", outcomes);
  std::printf(
      "full patch %lld ms\n%s",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(full).count()),
      outcomes.c_str());
}

}  // namespace
