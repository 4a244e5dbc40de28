#include "tcp/blocking_work.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "json/json_writer.h"
#include "tcp/allocator.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace adapter {
namespace {

RequestEnvelope request_for(std::string action, json::Value payload, std::string id = "r") {
  RequestEnvelope request;
  request.version = std::string(PROTOCOL_VERSION);
  request.request_id = std::move(id);
  request.trace_id = "t";
  request.source = "s";
  request.target = "t";
  request.action = std::move(action);
  request.payload = json::raw_value(payload);
  return request;
}

RequestEnvelope patch_request(const std::string& target, std::string search, std::string replace,
                              std::string id) {
  json::Value block = json::Value::object({{"search", search}, {"replace", replace}});
  return request_for("patch.apply",
                     json::Value::object({{"target", target},
                                          {"search_replace_blocks", json::Value::array({block})}}),
                     std::move(id));
}

// Answers collected from pool threads, in the order they were done.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;

  AnswerDone collect() {
    return [this](std::exception_ptr, AnswerLine answer) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(answer.head + answer.data + answer.tail);
      changed.notify_all();
    };
  }
  void wait_for(std::size_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return lines.size() >= count; });
  }
};

TEST(TurnQueue, WaitersGetTheTurnInTheOrderTheyCame) {
  TurnQueue turns;
  std::vector<std::string> resumed;
  EXPECT_TRUE(turns.enter("f", nullptr));
  EXPECT_TRUE(turns.enter("g", nullptr));  // other keys do not wait
  EXPECT_FALSE(turns.enter("f", [&] { resumed.push_back("second"); }));
  EXPECT_FALSE(turns.enter("f", [&] { resumed.push_back("third"); }));
  EXPECT_EQ(turns.held_keys(), 2u);
  turns.leave("f");
  EXPECT_EQ(resumed, std::vector<std::string>{"second"});
  turns.leave("f");
  EXPECT_EQ(resumed, (std::vector<std::string>{"second", "third"}));
  turns.leave("f");
  turns.leave("g");
  EXPECT_EQ(turns.held_keys(), 0u);
  EXPECT_TRUE(turns.enter("f", nullptr));
}

TEST(BlockingWork, PatchTurnKeyIsTheResolvedTargetOfAPatch) {
  test_support::TempTree tree;
  std::string file = tree.write("dir/App.java", "class App {}\n");
  std::filesystem::create_symlink(file, tree.path("link.java"));
  std::string resolved = std::filesystem::canonical(file).string();
  static const struct {
    const char* target;
    bool patch;
    bool has_key;
  } cases[] = {
      {"dir/App.java", true, true},        {"link.java", true, true},
      {"dir/../dir/App.java", true, true}, {"missing.java", true, false},
      {"dir/App.java", false, false},
  };
  for (const auto& c : cases) {
    RequestEnvelope request =
        c.patch ? patch_request(tree.path(c.target), "a", "b", "r")
                : request_for("repo.map", json::Value::object({{"target", tree.path(c.target)}}));
    std::optional<std::string> key = patch_turn_key(request);
    EXPECT_EQ(key.has_value(), c.has_key) << c.target;
    if (key) {
      EXPECT_EQ(*key, resolved) << c.target;
    }
  }
}

TEST(BlockingWork, PatchesWaitingForTheirFileHoldNoThread) {
  test_support::TempTree tree;
  std::string file = tree.write("Queue.java", "0");
  asio::thread_pool pool(1);
  TurnQueue turns;
  Answers answers;

  // While the file's turn is taken, ten patches of it queue up on the pool's one thread.
  std::optional<std::string> key = patch_turn_key(patch_request(file, "0", "1", "p0"));
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(turns.enter(*key, nullptr));
  constexpr int PATCHES = 10;
  for (int i = 0; i < PATCHES; ++i) {
    BlockingWork work;
    work.request =
        patch_request(file, std::to_string(i), std::to_string(i + 1), "p" + std::to_string(i));
    answer_on_pool(pool, turns, std::move(work), answers.collect());
  }
  // An unrelated request still gets the thread and is answered first.
  BlockingWork other;
  other.request = request_for("system.health", json::Value::object(), "other");
  answer_on_pool(pool, turns, std::move(other), answers.collect());
  answers.wait_for(1);
  {
    std::lock_guard<std::mutex> guard(answers.mutex);
    ASSERT_EQ(answers.lines.size(), 1u);
    EXPECT_NE(answers.lines[0].find(R"("request_id":"other")"), std::string::npos);
  }
  EXPECT_EQ(test_support::read_file(file), "0");

  // Then the patches run one after another in the order they came: each finds what the
  // one before wrote.
  turns.leave(*key);
  answers.wait_for(1 + PATCHES);
  pool.join();
  for (int i = 0; i < PATCHES; ++i) {
    const std::string& line = answers.lines[1 + i];
    EXPECT_NE(line.find(R"("request_id":"p)" + std::to_string(i) + "\""), std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("status":"ok")"), std::string::npos) << line;
  }
  EXPECT_EQ(test_support::read_file(file), "10");
  EXPECT_EQ(turns.held_keys(), 0u);
}

TEST(BlockingWork, LongLineIsDecodedAndAnsweredOnThePool) {
  asio::thread_pool pool(1);
  TurnQueue turns;
  Answers answers;
  std::string line = R"({"version":"v0","request_id":"long","trace_id":"t","source":"s",)"
                     R"("target":"t","action":"system.health","payload":{},"pad":")" +
                     std::string(LONG_LINE_BYTES, 'x') + "\"}";
  std::string broken = line.substr(0, line.size() - 1);
  answer_on_pool(pool, turns, BlockingWork{line, std::nullopt}, answers.collect());
  answers.wait_for(1);
  answer_on_pool(pool, turns, BlockingWork{broken, std::nullopt}, answers.collect());
  answers.wait_for(2);
  pool.join();
  EXPECT_NE(answers.lines[0].find(R"("request_id":"long","trace_id":"t","status":"ok")"),
            std::string::npos);
  EXPECT_NE(answers.lines[1].find("invalid json request: EOF while parsing an object"),
            std::string::npos)
      << answers.lines[1];
}

TEST(BlockingWork, RequestsEndingTogetherShareOneReturnOfFreeMemory) {
  constexpr std::size_t REQUESTS = 50;
  asio::thread_pool pool(4);
  TurnQueue turns;
  Answers answers;
  std::uint64_t before = free_memory_counts();
  for (std::size_t i = 0; i < REQUESTS; ++i) {
    answer_on_pool(pool, turns,
                   BlockingWork{{}, request_for("system.health", json::Value::object({}))},
                   answers.collect());
  }
  answers.wait_for(REQUESTS);
  std::uint64_t on_the_way = free_memory_counts() - before;
  // The heap is counted once the requests are done, not for each of them.
  EXPECT_LT(on_the_way, REQUESTS / 5);
  pool.join();
  EXPECT_GE(free_memory_counts() - before, 1u);
  EXPECT_LT(free_memory_counts() - before, REQUESTS / 5);
}

}  // namespace
}  // namespace adapter
