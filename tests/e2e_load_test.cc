// The service under many concurrent connections: every line gets exactly one answer, in
// order, with its own request id, and the service's memory stays bounded, also when peers
// stop reading their answers.
//
// A few client threads drive all connections through epoll; no test thread blocks on one
// socket while others wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

using harness::SANITIZED;

// Under the sanitizers (the tests and the service are built alike) everything runs many
// times slower: the connection counts stay, the lines per connection shrink.
constexpr int CONNECTIONS = 1000;
constexpr int LINES_PER_CONNECTION = SANITIZED ? 40 : 200;
constexpr int CLIENT_THREADS = 4;
// A hang guard only: the loads finish in seconds.
constexpr auto LOAD_DEADLINE = std::chrono::minutes(5);
// Memory the service may keep after a load, above its idle figure (allocator caches; with
// the sanitizers also shadow pages and the allocator's own caches).
constexpr long RETURN_SLACK_KIB = (SANITIZED ? 160 : 32) * 1024;

// The service's environment. With the sanitizers, freed memory goes back to the system
// instead of into the quarantine, or no figure could ever return near idle.
std::vector<std::pair<std::string, std::string>> service_env() {
  if (!SANITIZED) return {};
  const char* inherited = std::getenv("ASAN_OPTIONS");
  std::string options = inherited ? std::string(inherited) + ":" : std::string();
  options +=
      "quarantine_size_mb=0:thread_local_quarantine_size_kb=0:"
      "allocator_release_to_os_interval_ms=50";
  return {{"ASAN_OPTIONS", options}};
}

void raise_open_file_limit() {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GE(limit.rlim_cur, rlim_t{CONNECTIONS + 200})
      << "the hard limit of open files is too low for " << CONNECTIONS << " connections";
}

// A small Java tree: three files, each with one class and one method.
void write_small_tree(const harness::TempTree& tree) {
  tree.write("src/Widget.java", "public class Widget {\n  public void spin() {\n  }\n}\n");
  tree.write("src/WidgetFactory.java",
             "public class WidgetFactory {\n  public Widget make() {\n  }\n}\n");
  tree.write("lib/Gear.java", "class Gear {\n  void turn(int n) {\n  }\n}\n");
}

// "{prefix}{i}-{j}", built by appending (g++ 12 warns falsely on "x" + std::to_string()).
std::string numbered(std::string prefix, int i, int j = -1) {
  prefix += std::to_string(i);
  if (j >= 0) {
    prefix += '-';
    prefix += std::to_string(j);
  }
  return prefix;
}

// What one line of the mixed load is and what its answer must say.
struct Expected {
  std::string request_id;  // "unknown" for a malformed line
  std::string trace_id;    // "unknown" for a malformed line
  std::string status;      // "ok" or "error"
  std::string code;        // error code, empty for "ok"
};

// Line `j` of connection `i` of the mixed load, and its expected answer.
std::pair<std::string, Expected> mixed_line(int i, int j, const std::string& root) {
  std::string id = numbered("c", i, j);
  std::string trace = numbered("t", i);
  switch ((i + j) % 6) {
    case 0:
      return {harness::envelope_line("system.health", json::object(), id, trace),
              {id, trace, "ok", ""}};
    case 1:
      return {harness::envelope_line("project.activate", {{"path", root}}, id, trace),
              {id, trace, "ok", ""}};
    case 2:
      return {harness::envelope_line("repo.map", {{"path", root}}, id, trace),
              {id, trace, "ok", ""}};
    case 3:
      return {harness::envelope_line("symbol.lookup.fuzzy", {{"path", root}, {"symbol", "widg"}},
                                     id, trace),
              {id, trace, "ok", ""}};
    case 4:
      return {harness::envelope_line("no.such.action", json::object(), id, trace),
              {id, trace, "error", "ADAPTER_ROUTE_FAILED"}};
    default:
      return {"{\"request_id\":\"" + id + "\", not json",
              {"unknown", "unknown", "error", "COMMON_BAD_REQUEST"}};
  }
}

// The first problems found, for the failure message; the count of all of them.
class Problems {
 public:
  void add(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (first_.size() < 10) first_.push_back(std::move(text));
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  std::string summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = std::to_string(count_) + " problems; first:";
    for (const auto& text : first_) out += "\n  " + text;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  size_t count_ = 0;
  std::vector<std::string> first_;
};

// Checks one answer line against what its request expects: the envelope's leading members
// byte for byte, the error code, and (when `parse` is set) that the whole line is JSON.
void check_answer(const std::string& line, const Expected& expected, Problems& problems,
                  bool parse = true) {
  std::string head = R"({"version":"v0","request_id":")" + expected.request_id +
                     R"(","trace_id":")" + expected.trace_id + R"(","status":")" + expected.status +
                     R"(",)";
  bool good = line.compare(0, head.size(), head) == 0;
  if (good && !expected.code.empty()) {
    good = line.find(R"("error":{"code":")" + expected.code + R"(",)") != std::string::npos;
  }
  if (good && parse) good = json::accept(line);
  if (!good) {
    problems.add("expected " + head + " " + expected.code + ", got " + line.substr(0, 300));
  }
}

int connect_nonblocking(uint16_t port) {
  harness::Connection probe(port);  // connects blocking, then we take the descriptor over
  int fd = ::dup(probe.fd());
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// One client connection driven by the event loop of its thread.
struct Peer {
  int fd = -1;
  int index = 0;
  bool pipelined = false;
  int total = 0;        // lines to send
  int queued = 0;       // lines put into `out`
  int answered = 0;     // answer lines read
  bool reading = true;  // false while the peer plays a slow reader
  bool parse = true;    // parse every answer as JSON (costly for big loads of big answers)
  std::string out;
  size_t out_done = 0;
  std::string in;
  std::vector<Expected> expected;  // indexed by line
};

// Moves bytes of `peer.out` to the socket; false on a hard error.
bool write_some(Peer& peer) {
  while (peer.out_done < peer.out.size()) {
    ssize_t n = ::send(peer.fd, peer.out.data() + peer.out_done, peer.out.size() - peer.out_done,
                       MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    peer.out_done += static_cast<size_t>(n);
  }
  peer.out.clear();
  peer.out_done = 0;
  return true;
}

// Reads what is there and checks every complete answer line; false at end of stream or on
// an error.
bool read_some(Peer& peer, Problems& problems) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    peer.in.append(chunk, static_cast<size_t>(n));
  }
  size_t start = 0;
  for (size_t at; (at = peer.in.find('\n', start)) != std::string::npos; start = at + 1) {
    std::string line = peer.in.substr(start, at - start);
    if (peer.answered >= peer.total) {
      problems.add("connection " + std::to_string(peer.index) + ": extra answer " +
                   line.substr(0, 200));
    } else {
      check_answer(line, peer.expected[static_cast<size_t>(peer.answered)], problems, peer.parse);
    }
    ++peer.answered;
  }
  peer.in.erase(0, start);
  return true;
}

using LineMaker = std::pair<std::string, Expected> (*)(int peer, int line, const std::string& root);

// Drives `peers` until every one has all its answers (or the deadline passes). A pipelined
// peer queues all its lines at once, the others send the next line after each answer.
// Peers whose `reading` is false are not read from until `resume` is set.
void drive(std::vector<Peer>& peers, LineMaker make_line, const std::string& root,
           Problems& problems, const std::atomic<bool>* resume = nullptr) {
  auto queue_line = [&](Peer& peer) {
    auto [line, expected] = make_line(peer.index, peer.queued, root);
    peer.out += line + "\n";
    peer.expected[static_cast<size_t>(peer.queued)] = std::move(expected);
    ++peer.queued;
  };
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  for (size_t k = 0; k < peers.size(); ++k) {
    Peer& peer = peers[k];
    peer.expected.resize(static_cast<size_t>(peer.total));
    int first_batch = peer.pipelined ? peer.total : 1;
    while (peer.queued < first_batch) queue_line(peer);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    event.data.u64 = k;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, peer.fd, &event);
  }
  size_t finished = 0;
  // Writes, reads and queues what it can for peer `k`; closes it once it is complete.
  auto serve = [&](size_t k) {
    Peer& peer = peers[k];
    if (peer.fd < 0) return;
    bool alive = write_some(peer);
    if (alive && peer.reading) alive = read_some(peer, problems);
    if (alive && !peer.pipelined && peer.answered == peer.queued && peer.queued < peer.total) {
      queue_line(peer);
      alive = write_some(peer);
    }
    if (peer.answered < peer.total && alive) return;
    if (peer.answered < peer.total) {
      problems.add("connection " + std::to_string(peer.index) + " ended after " +
                   std::to_string(peer.answered) + " answers");
    }
    ++finished;
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, peer.fd, nullptr);
    ::close(peer.fd);
    peer.fd = -1;
  };
  auto deadline = Clock::now() + LOAD_DEADLINE;
  bool resumed = resume == nullptr;
  std::vector<epoll_event> events(256);
  while (finished < peers.size()) {
    if (Clock::now() > deadline) {
      problems.add("load did not finish: " + std::to_string(peers.size() - finished) +
                   " connections still waiting for answers");
      break;
    }
    if (!resumed && resume->load()) {
      resumed = true;
      for (size_t k = 0; k < peers.size(); ++k) {
        peers[k].reading = true;
        serve(k);
      }
    }
    int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
    for (int e = 0; e < n; ++e) serve(events[static_cast<size_t>(e)].data.u64);
  }
  for (Peer& peer : peers) {
    if (peer.fd >= 0) ::close(peer.fd);
    peer.fd = -1;
  }
  ::close(epoll);
}

// The text member `key` of an answer, or "" (also when there was no answer).
std::string text_of(const json& answer, const char* key) {
  if (!answer.is_object() || !answer.contains(key) || !answer[key].is_string()) return "";
  return answer[key].get<std::string>();
}

// Polls the service's resident size until it is at most `limit_kib`; returns the last value.
long settle_rss(const harness::Service& service, long limit_kib) {
  auto deadline = Clock::now() + std::chrono::seconds(30);
  long rss = service.rss_kib();
  while (rss > limit_kib && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rss = service.rss_kib();
  }
  return rss;
}

// Runs a warmup so that symbol actions pass their precondition, and a few requests of every
// kind so that the idle figure includes what the first requests allocate once.
void warm_service(const harness::Service& service, const std::string& root) {
  harness::Connection connection(service.port());
  json warmup = harness::exchange(connection,
                                  harness::envelope_line("system.warmup", {{"path", root}}, "w1"));
  ASSERT_EQ(text_of(warmup, "status"), "ok") << warmup.dump();
  Problems problems;
  for (int j = 0; j < 12; ++j) {
    auto [line, expected] = mixed_line(0, j, root);
    connection.send(line + "\n");
    std::optional<std::string> answer = connection.read_line();
    ASSERT_TRUE(answer) << line;
    check_answer(*answer, expected, problems);
  }
  ASSERT_EQ(problems.count(), 0u) << problems.summary();
}

TEST(E2eLoad, ThousandConnectionsGetEveryAnswerInOrder) {
  ASSERT_NO_FATAL_FAILURE(raise_open_file_limit());
  harness::TempTree tree;
  write_small_tree(tree);
  harness::Service service(service_env());
  warm_service(service, tree.path());
  long idle = service.rss_kib();

  Problems problems;
  std::vector<std::thread> clients;
  for (int t = 0; t < CLIENT_THREADS; ++t) {
    clients.emplace_back([&, t] {
      std::vector<Peer> peers;
      for (int i = t; i < CONNECTIONS; i += CLIENT_THREADS) {
        Peer peer;
        peer.fd = connect_nonblocking(service.port());
        peer.index = i;
        peer.pipelined = i % 2 == 1;
        peer.total = LINES_PER_CONNECTION;
        peers.push_back(std::move(peer));
      }
      drive(peers, mixed_line, tree.path(), problems);
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(problems.count(), 0u) << problems.summary();

  // The service is still there and answers.
  harness::Connection after(service.port());
  json health = harness::exchange(after, harness::envelope_line("system.health", json::object()));
  EXPECT_EQ(text_of(health, "status"), "ok") << health.dump();

  long settled = settle_rss(service, idle + RETURN_SLACK_KIB);
  RecordProperty("idle_rss_kib", std::to_string(idle));
  RecordProperty("settled_rss_kib", std::to_string(settled));
  EXPECT_LE(settled, idle + RETURN_SLACK_KIB)
      << "resident memory did not return near its idle figure: idle " << idle << " KiB, now "
      << settled << " KiB";
}

constexpr int SLOW_READERS = SANITIZED ? 10 : 100;
// Each peer's answers (about 2.5 KB each) are far more than the socket buffers hold.
constexpr int SLOW_READER_LINES = 10000;
// What the service may hold for peers that do not read (a few buffers each).
constexpr long STALL_SLACK_KIB = (SANITIZED ? 128 : 64) * 1024;

std::pair<std::string, Expected> health_line(int i, int j, const std::string&) {
  std::string id = numbered("s", i, j);
  return {harness::envelope_line("system.health", json::object(), id, "slow"),
          {id, "slow", "ok", ""}};
}

TEST(E2eLoad, PeersThatDoNotReadCannotGrowMemory) {
  ASSERT_NO_FATAL_FAILURE(raise_open_file_limit());
  harness::Service service(service_env());
  {
    harness::Connection first(service.port());
    json health = harness::exchange(first, harness::envelope_line("system.health", json::object()));
    ASSERT_EQ(text_of(health, "status"), "ok") << health.dump();
  }
  long idle = service.rss_kib();

  // The slow readers queue all their lines at once and read nothing until `resume`.
  Problems problems;
  std::atomic<bool> resume{false};
  std::thread slow([&] {
    std::vector<Peer> peers;
    for (int i = 0; i < SLOW_READERS; ++i) {
      Peer peer;
      peer.fd = connect_nonblocking(service.port());
      peer.index = i;
      peer.pipelined = true;
      peer.reading = false;
      peer.parse = false;
      peer.total = SLOW_READER_LINES;
      peers.push_back(std::move(peer));
    }
    drive(peers, health_line, "", problems, &resume);
  });

  // Meanwhile another connection is served; the service's memory is sampled as it goes.
  // The stall lasts at least a few seconds, long enough for a service that kept reading to
  // take in all the peers' requests.
  harness::Connection other(service.port());
  long peak = idle;
  int exchanges = 0;
  auto stall_start = Clock::now();
  while (exchanges < 1000 || Clock::now() - stall_start < std::chrono::seconds(3)) {
    std::string id = numbered("o", exchanges);
    json answer =
        harness::exchange(other, harness::envelope_line("system.health", json::object(), id));
    if (text_of(answer, "request_id") != id || text_of(answer, "status") != "ok") {
      ADD_FAILURE() << "the other connection was not served: " << answer.dump();
      break;
    }
    ++exchanges;
    if (exchanges % 50 == 0) peak = std::max(peak, service.rss_kib());
  }
  peak = std::max(peak, service.rss_kib());
  RecordProperty("idle_rss_kib", std::to_string(idle));
  RecordProperty("stalled_peak_rss_kib", std::to_string(peak));
  EXPECT_LE(peak, idle + STALL_SLACK_KIB)
      << "memory grew while " << SLOW_READERS << " peers did not read: idle " << idle
      << " KiB, peak " << peak << " KiB";

  resume = true;
  slow.join();
  EXPECT_EQ(problems.count(), 0u) << problems.summary();
  long settled = settle_rss(service, idle + RETURN_SLACK_KIB);
  EXPECT_LE(settled, idle + RETURN_SLACK_KIB) << "idle " << idle << " KiB, now " << settled;
}

}  // namespace
