/*
 * Runs requests through answer_on_pool and TurnQueue on real thread pools and checks the answer
 * lines, their order and what is still held afterwards. A test fills a BlockingWork, hands it over
 * with a callback, blocks on a condition variable until the answers it needs are in, and joins the
 * pool before it reads the final state. The global allocation functions are replaced for this
 * whole program, so one test can make large allocations fail while a request is being answered.
 * The waits have no time limit: work that is never answered shows up as a hanging test, not as a
 * failed expectation.
 */
#include "tcp/blocking_work.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <memory>
#include <new>
#include <vector>

#include "json/json_writer.h"
#include "tcp/allocator.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace {
// Allocations of this many bytes or more fail with std::bad_alloc, on every thread.
// The replacements pair malloc with free; g++ cannot see that they are a pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
std::atomic<std::size_t> failing_allocation_bytes{SIZE_MAX};
}  // namespace

// At its initial value of SIZE_MAX the threshold lets ordinary sizes through. A size of zero still
// asks malloc for one byte, because operator new must not return null and malloc(0) may.
void* operator new(std::size_t size) {
  if (size >= failing_allocation_bytes.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both the plain and the sized form must end in free, since either may be called for memory that
// came from the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

// Makes a patch with a single search/replace block. The texts are copied into the payload, so the
// caller's strings need not outlive the call.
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

  // The callback keeps a bare pointer to this object, which must therefore stay alive until the
  // last answer is in. The exception is dropped here, so a test that cares about it needs a
  // callback of its own.
  AnswerDone collect() {
    return [this](std::exception_ptr, AnswerLine answer) {
      std::lock_guard<std::mutex> guard(mutex);
      lines.push_back(joined_line(std::move(answer)));
      changed.notify_all();
    };
  }
  // The count is a total since the object was made, not a number of further answers: after
  // wait_for(1), the second answer is awaited with wait_for(2).
  void wait_for(std::size_t count) {
    std::unique_lock<std::mutex> guard(mutex);
    changed.wait(guard, [&] { return lines.size() >= count; });
  }
};

TEST(TurnQueue, WaitersGetTheTurnInTheOrderTheyCame) {
  TurnQueue turns;
  std::vector<std::string> resumed;
  constexpr engine::FileIdentity f{1, 10};
  constexpr engine::FileIdentity g{1, 11};
  // Shares its second number with f and differs only in the first, so this key shows that both
  // parts are compared.
  constexpr engine::FileIdentity f_elsewhere{2, 10};
  // A null resume is enough where the turn is free, since it is only called for a caller that had
  // to wait.
  EXPECT_TRUE(turns.enter(f, nullptr));
  EXPECT_TRUE(turns.enter(g, nullptr));  // other files do not wait
  EXPECT_TRUE(turns.enter(f_elsewhere, nullptr));
  EXPECT_FALSE(turns.enter(f, [&] { resumed.push_back("second"); }));
  EXPECT_FALSE(turns.enter(f, [&] { resumed.push_back("third"); }));
  // Counts keys, not callers: f with its two waiters is one, g and f_elsewhere are the others.
  EXPECT_EQ(turns.held_keys(), 3u);
  // The waiter's resume runs inside this call on this thread, so the vector needs no lock and can
  // be checked at once. The turn now belongs to "second", and the next leave(f) ends it on its
  // behalf.
  turns.leave(f);
  EXPECT_EQ(resumed, std::vector<std::string>{"second"});
  turns.leave(f);
  EXPECT_EQ(resumed, (std::vector<std::string>{"second", "third"}));
  turns.leave(f);
  turns.leave(g);
  turns.leave(f_elsewhere);
  EXPECT_EQ(turns.held_keys(), 0u);
  // With nobody left waiting, the last leave dropped the key, so f can be entered as if for the
  // first time.
  EXPECT_TRUE(turns.enter(f, nullptr));
}

TEST(BlockingWork, PatchTurnKeyIsTheIdentityOfThePatchedFile) {
  test_support::TempTree tree;
  std::string file = tree.write("dir/App.java", "class App {}\n");
  std::filesystem::create_symlink(file, tree.path("link.java"));
  std::filesystem::create_hard_link(file, tree.path("Hard.java"));
  std::optional<engine::FileIdentity> expected = patch_turn_key(patch_request(file, "a", "b", "r"));
  ASSERT_TRUE(expected.has_value());
  // The last case names a file that exists but is not a patch, so it shows that the action decides
  // as well as the target.
  static const struct {
    const char* target;
    bool patch;
    bool has_key;
  } cases[] = {
      {"dir/App.java", true, true},        {"link.java", true, true},
      {"dir/../dir/App.java", true, true}, {"Hard.java", true, true},
      {"missing.java", true, false},       {"dir/App.java", false, false},
  };
  for (const auto& c : cases) {
    RequestEnvelope request =
        c.patch ? patch_request(tree.path(c.target), "a", "b", "r")
                : request_for("repo.map", json::Value::object({{"target", tree.path(c.target)}}));
    std::optional<engine::FileIdentity> key = patch_turn_key(request);
    EXPECT_EQ(key.has_value(), c.has_key) << c.target;
    if (key) {
      EXPECT_EQ(*key, *expected) << c.target;
    }
  }
}

TEST(BlockingWork, PatchesWaitingForTheirFileHoldNoThread) {
  // The patches name the file by one name, or each by a name of its own.
  enum class Names { one, hard_links, symbolic_links };
  for (Names names : {Names::one, Names::hard_links, Names::symbolic_links}) {
    SCOPED_TRACE(static_cast<int>(names));
    test_support::TempTree tree;
    // Patch i replaces i with i + 1, so its search text is there only after patch i - 1 has
    // written: patch 3 needs the "3" that patch 2 leaves. Any other order would make a patch fail.
    std::string file = tree.write("Queue.java", "0");
    constexpr int PATCHES = 10;
    auto name_of = [&](int i) {
      if (names == Names::one) return file;
      std::string name = tree.path("name" + std::to_string(i) + ".java");
      if (names == Names::hard_links) {
        std::filesystem::create_hard_link(file, name);
      } else {
        std::filesystem::create_symlink(file, name);
      }
      return name;
    };
    // With a single thread, one patch that blocked while waiting for its turn would keep the
    // unrelated request from ever being answered.
    asio::thread_pool pool(1);
    TurnQueue turns;
    Answers answers;

    // While the file's turn is taken, ten patches of it queue up on the pool's one thread.
    std::optional<engine::FileIdentity> key = patch_turn_key(patch_request(file, "0", "1", "p0"));
    ASSERT_TRUE(key.has_value());
    // The test itself holds the turn, under the key of the file's own name. The patches queue
    // behind it only if their links lead to the same key.
    ASSERT_TRUE(turns.enter(*key, nullptr));
    for (int i = 0; i < PATCHES; ++i) {
      BlockingWork work;
      work.request = patch_request(name_of(i), std::to_string(i), std::to_string(i + 1),
                                   std::string("p").append(std::to_string(i)));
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
    // After the join no callback can run any more, so the lines below are read without the mutex.
    pool.join();
    for (int i = 0; i < PATCHES; ++i) {
      // Index 0 is the unrelated request, so patch i is found at 1 + i.
      const std::string& line = answers.lines[1 + i];
      EXPECT_NE(line.find(R"("request_id":"p)" + std::to_string(i) + "\""), std::string::npos)
          << line;
      EXPECT_NE(line.find(R"("status":"ok")"), std::string::npos) << line;
    }
    EXPECT_EQ(test_support::read_file(file), "10");
    EXPECT_EQ(turns.held_keys(), 0u);
  }
}

TEST(BlockingWork, LongLineIsDecodedAndAnsweredOnThePool) {
  asio::thread_pool pool(1);
  TurnQueue turns;
  Answers answers;
  std::string line = R"({"version":"v0","request_id":"long","trace_id":"t","source":"s",)"
                     R"("target":"t","action":"system.health","payload":{},"pad":")" +
                     std::string(LONG_LINE_BYTES, 'x') + "\"}";
  // Only the outer closing brace is cut off, so the text ends inside the object, which is the
  // error expected below.
  std::string broken = line.substr(0, line.size() - 1);
  // The work holds only a view of the line, so both strings are kept in this scope until their
  // answers are in. No share is set, so no budget is involved.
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

TEST(BlockingWork, MapsAreMadeOnlyOnceTheirAnswersCanBeHeld) {
  constexpr std::size_t KIB = 1024;
  // A skeleton answer of 300 to 500 KiB; long lines may hold 1120 KiB of the budget
  // together: two such answers.
  test_support::TempTree tree;
  std::string source = "public class Big {\n";
  for (int i = 0; i < 5000; ++i) {
    source += "  public void method";
    source += std::to_string(i);
    source += "() {\n  }\n";
  }
  tree.write("Big.java", source + "}\n");
  // Each share is given this budget's address, so the budget is declared before the shares and
  // destroyed after them.
  LineBudget budget(1280 * KIB);
  constexpr int MAPS = 8;
  std::vector<std::unique_ptr<LineShare>> shares;
  for (int i = 0; i < MAPS; ++i) shares.push_back(std::make_unique<LineShare>(&budget));
  // One thread for each map, so a shortage of threads cannot be what holds a map back; only the
  // budget can.
  asio::thread_pool pool(MAPS);
  TurnQueue turns;

  // Each connection holds its answer and never writes it, as for a peer that does not
  // read, until the test lets it go.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> done;  // the connections answered, in order
  int unpaid = 0;         // answers made while their connection could not hold them
  for (int i = 0; i < MAPS; ++i) {
    BlockingWork work;
    std::string id = "m";
    id += std::to_string(i);
    work.request = request_for("repo.map", json::Value::object({{"path", tree.path()}}), id);
    work.share = shares[i].get();
    answer_on_pool(pool, turns, std::move(work), [&, i](std::exception_ptr, AnswerLine answer) {
      // The extra byte is the newline that ends the line on the wire, which a connection also pays
      // for.
      std::size_t bytes = answer_line_bytes(answer) + 1;
      EXPECT_GT(bytes, 300 * KIB);
      EXPECT_LT(bytes, 500 * KIB);
      std::lock_guard<std::mutex> guard(mutex);
      // A false result means that the room was not there at once. The turn of the budget that the
      // map waited for should already have secured it, so each such case is counted.
      if (!shares[i]->request(bytes, nullptr)) ++unpaid;
      done.push_back(i);
      changed.notify_all();
    });
  }
  // Once every map is answered or waits for room, the oldest answer is written and its
  // room comes back.
  for (std::size_t written = 0; written < MAPS;) {
    std::unique_lock<std::mutex> guard(mutex);
    // Holds once nothing is in progress: with two maps answered and six waiting, 2 + 6 is 8.
    // Giving back the oldest answer's room lets waiting maps go on, and the sum must reach 8 again
    // before the next release. A share that starts to wait does not signal the condition variable,
    // hence the short timed wait in the other branch.
    if (done.size() > written && done.size() + budget.waiting() == MAPS) {
      (void)shares[done[written++]]->request(0, nullptr);
    } else {
      changed.wait_for(guard, std::chrono::milliseconds(1));
    }
  }
  pool.join();
  EXPECT_EQ(unpaid, 0);
  EXPECT_EQ(budget.used(), 0u);
}

TEST(BlockingWork, RequestThatRunsOutOfMemoryIsAnsweredAsAnInternalError) {
  constexpr std::size_t BIG = std::size_t{4} << 20;
  const std::string big(BIG, 'x');
  // A decoded patch whose search text cannot be read out of its payload, and a long line
  // whose payload cannot be kept.
  const std::string unreadable_line = R"({"version":"v0","request_id":"line","trace_id":"t",)"
                                      R"("source":"s","target":"t","action":"system.health",)"
                                      R"("payload":{"pad":")" + big + R"("}})";
  // The second answer has "unknown" for its ids because the failure comes while the line is being
  // decoded, before there is a request to take them from.
  static const struct {
    bool decoded;
    const char* answer_start;
  } cases[] = {
      {true,
       R"({"version":"v0","request_id":"big","trace_id":"t","status":"error","data":null,)"
       R"("error":{"code":"COMMON_INTERNAL","message":"patch.apply failed: Cannot allocate )"
       R"(memory","retryable":true,"node":"Adapter","details":{}})"},
      {false,
       R"({"version":"v0","request_id":"unknown","trace_id":"unknown","status":"error",)"
       R"("data":null,"error":{"code":"COMMON_INTERNAL","message":"request failed: Cannot )"
       R"(allocate memory","retryable":true,"node":"Adapter","details":{}})"},
  };
  for (const auto& c : cases) {
    asio::thread_pool pool(1);
    TurnQueue turns;
    std::exception_ptr failure;
    std::string answer;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    BlockingWork work;
    if (c.decoded) {
      work.request = patch_request("/nonexistent/Big.java", big, "y", "big");
    } else {
      work.line = unreadable_line;
    }
    // Set only after the big strings and the request exist, since building them would fail too.
    // The limit is 2 MiB, so a copy of the 4 MiB text fails while the small allocations needed for
    // the error answer succeed.
    failing_allocation_bytes = BIG / 2;
    answer_on_pool(pool, turns, std::move(work), [&](std::exception_ptr e, AnswerLine line) {
      std::lock_guard<std::mutex> guard(mutex);
      failure = e;
      answer = joined_line(std::move(line));
      done = true;
      answered.notify_all();
    });
    {
      std::unique_lock<std::mutex> guard(mutex);
      answered.wait(guard, [&] { return done; });
    }
    // Lifted as soon as the answer is in, because the limit applies to the whole process.
    failing_allocation_bytes = SIZE_MAX;
    pool.join();
    // Running out of memory must arrive as an ordinary answer line, with no exception passed to
    // the callback.
    EXPECT_FALSE(failure) << c.answer_start;
    EXPECT_TRUE(answer.starts_with(c.answer_start)) << answer;
  }
}

TEST(BlockingWork, RequestsEndingTogetherShareOneReturnOfFreeMemory) {
  constexpr std::size_t REQUESTS = 50;
  asio::thread_pool pool(4);
  TurnQueue turns;
  Answers answers;
  // The counter belongs to the process and earlier tests may have raised it, so only differences
  // from this value are compared.
  std::uint64_t before = free_memory_counts();
  for (std::size_t i = 0; i < REQUESTS; ++i) {
    answer_on_pool(pool, turns,
                   BlockingWork{{}, request_for("system.health", json::Value::object({}))},
                   answers.collect());
  }
  answers.wait_for(REQUESTS);
  // Taken before the join, when the shared count may still be to come, so only the upper bound of
  // 50 / 5 = 10 is checked here. The lower bound has to wait until the pool has finished its work.
  std::uint64_t on_the_way = free_memory_counts() - before;
  // The heap is counted once the requests are done, not for each of them.
  EXPECT_LT(on_the_way, REQUESTS / 5);
  pool.join();
  EXPECT_GE(free_memory_counts() - before, 1u);
  EXPECT_LT(free_memory_counts() - before, REQUESTS / 5);
}

}  // namespace
}  // namespace adapter
