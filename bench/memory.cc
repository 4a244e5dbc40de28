// Memory figures of the service under the loads that used to exhaust it, and the latency of
// "system.health" on a fresh connection while each load runs.
//
//   bench_memory
//
// The service is started with a line budget of 128 MiB (VORN_LINE_BUDGET_BYTES). Loads:
//   unfinished   40 connections each send 16 MiB of one line and never end it
//   envelope     1 connection sends one valid 16 MiB envelope of many small values (what
//                decoding one line costs)
//   patch line   1 connection sends one 16 MiB "patch.apply" whose search and replace take
//                8 MiB each, of an 8 MiB file that is the search text (decoding, the texts
//                the action reads out of the payload, and the patch itself)
//   envelopes    8 connections each send one valid 16 MiB envelope of many small values
//   unread       40 connections each ask 3 "repo.map" of a 2,000-file tree and read nothing
//                (the input counted here is the answers they leave unread)
//   lookups      60 connections each ask one "symbol.lookup.fuzzy" of the same tree (the
//                input counted is the tree's size)
// Last, 90 queued patches of one 8 MiB file beside one "repo.map" of a tiny tree.
// For each: the bytes the clients sent (the input), the service's peak resident memory
// above its idle level (VmHWM after clear_refs 5) and the settled level once the clients
// are gone, both as ratios to the input; and the median and worst "system.health" round
// trip on a fresh connection during the load, as ratios to the same probe on the idle
// service measured just before (the reference). Only 127.0.0.1 is contacted; every load
// is bounded in connections and bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/processes.h"

namespace {

using Clock = std::chrono::steady_clock;
using harness::Connection;
using harness::Service;
using nlohmann::json;

constexpr long MIB = 1024 * 1024;
constexpr const char* LINE_BUDGET = "134217728";

using test_support::reset_peak_kib;
using test_support::status_kib;

// The exchange of `line` on a fresh connection, connecting included, in microseconds; -1
// when the answer is not "ok".
double exchange_us(uint16_t port, const std::string& line) {
  auto start = Clock::now();
  Connection connection(port);
  json answer = harness::exchange(connection, line);
  if (!answer.is_object() || answer.value("status", "") != "ok") return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Probes with "system.health" once every few milliseconds until `stop`; the sorted round
// trips.
std::vector<double> probe_until(uint16_t port, const std::atomic<bool>& stop) {
  const std::string health = harness::envelope_line("system.health", json::object());
  std::vector<double> times;
  while (!stop || times.size() < 5) {
    double t = exchange_us(port, health);
    if (t >= 0) times.push_back(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::sort(times.begin(), times.end());
  return times;
}

double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

// The service's memory after the clients are gone: the lowest of a few samples.
long settled_kib(pid_t pid) {
  long lowest = status_kib(pid, "VmRSS");
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lowest = std::min(lowest, status_kib(pid, "VmRSS"));
  }
  return lowest;
}

struct Load {
  const char* name;
  long input_bytes;
  // Starts the load's clients; returns once they have sent everything they will send.
  // The connections stay open until the returned holder is destroyed.
  std::function<std::vector<std::unique_ptr<Connection>>(uint16_t)> run;
};

void report(Service& service, const Load& load, const std::vector<double>& idle_probe) {
  pid_t pid = service.pid();
  long idle = status_kib(pid, "VmRSS");
  reset_peak_kib(pid);
  std::atomic<bool> stop{false};
  std::vector<double> probe;
  std::thread prober([&] { probe = probe_until(service.port(), stop); });
  {
    std::vector<std::unique_ptr<Connection>> clients = load.run(service.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
    prober.join();
    for (auto& client : clients) ::shutdown(client->fd(), SHUT_RDWR);
  }
  long peak = status_kib(pid, "VmHWM");
  long settled = settled_kib(pid);
  double input_kib = static_cast<double>(load.input_bytes) / 1024;
  std::printf(
      "%-11s input %6.0f MiB  peak +%5ld MiB (%.2fx input)  settled +%4ld MiB (%.3fx input)  "
      "health on a fresh connection: median %.2fx, max %.2fx the idle service's\n",
      load.name, input_kib / 1024, (peak - idle) / 1024, (peak - idle) / input_kib,
      std::max(0L, settled - idle) / 1024, std::max(0L, settled - idle) / input_kib,
      median(probe) / median(idle_probe), probe.back() / idle_probe.back());
  std::fflush(stdout);
}

// Sends `bytes` on each of `count` connections from one thread each, and returns once all
// were sent or the service stopped taking them.
std::vector<std::unique_ptr<Connection>> send_each(uint16_t port, int count,
                                                   const std::string& bytes) {
  std::vector<std::unique_ptr<Connection>> clients;
  for (int i = 0; i < count; ++i) clients.push_back(std::make_unique<Connection>(port));
  std::vector<std::thread> senders;
  std::atomic<int> done{0};
  for (auto& client : clients) {
    senders.emplace_back([&client, &bytes, &done] {
      try {
        client->send(bytes);
      } catch (...) {
      }
      ++done;
    });
  }
  // A connection the budget holds back takes the rest of its bytes only later; wait a
  // bounded time for that, then let the senders go.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (done < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done < count) {
    for (auto& client : clients) ::shutdown(client->fd(), SHUT_WR);
  }
  for (auto& sender : senders) sender.join();
  return clients;
}

// 90 connections each patch one 8 MiB file (one occurrence, the whole file rewritten each
// time); meanwhile "repo.map" of a one-file tree on a fresh connection, against the same
// request on the idle service.
void report_patch_queue(Service& service, const harness::TempTree& tree) {
  std::string small_root = tree.path() + "/small";
  tree.write("small/A.java", "public class A {\n  void a() {}\n}\n");
  std::string content(8 * MIB, 'a');
  content.replace(content.size() / 2, 3, "QQQ");
  std::string target = tree.write("queue/Big.java", content);
  const std::string map = harness::envelope_line("repo.map", {{"path", small_root}});
  std::vector<double> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(exchange_us(service.port(), map));
  std::sort(idle.begin(), idle.end());
  json blocks = json::array({{{"search", "QQQ"}, {"replace", "QQQ"}}});
  std::string patch = harness::envelope_line(
                          "patch.apply", {{"target", target}, {"search_replace_blocks", blocks}}) +
                      "\n";
  auto start = Clock::now();
  std::vector<std::unique_ptr<Connection>> clients = send_each(service.port(), 90, patch);
  double during = exchange_us(service.port(), map);
  int patched = 0;
  for (auto& client : clients) {
    std::optional<std::string> answer = client->read_line();
    if (answer && answer->find(R"("status":"ok")") != std::string::npos) ++patched;
  }
  double queue_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "patches     90 queued patches of one 8 MiB file (%d ok, %.1f s in all): repo.map of a "
      "one-file tree on a fresh connection meanwhile %.2fx the idle service's median (%.0f us)\n",
      patched, queue_s, during / median(idle), median(idle));
}
std::string many_values_envelope(long bytes) {
  // "[0,0,...,0]": two bytes a value, the costliest kind of text to hold as a tree.
  std::string values(static_cast<size_t>(bytes - 199) | 1, ',');
  values.front() = '[';
  values.back() = ']';
  for (size_t i = 1; i + 1 < values.size(); i += 2) values[i] = '0';
  return std::string(R"({"version":"v0","request_id":"big","trace_id":"t","source":"b",)"
                     R"("target":"v","action":"system.health","payload":{"values":)") +
         values + "}}\n";
}

}  // namespace

int main() {
  harness::TempTree tree;
  long tree_bytes = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string body = "public class C" + std::to_string(i) + " {\n";
    for (int m = 0; m < 10; ++m) body += "  public void method" + std::to_string(m) + "() {}\n";
    body += "}\n";
    tree_bytes += static_cast<long>(body.size());
    std::string file = std::to_string(i % 40);
    file += "/C" + std::to_string(i) + ".java";
    tree.write(file, body);
  }
  Service service(
      std::vector<std::pair<std::string, std::string>>{{"VORN_LINE_BUDGET_BYTES", LINE_BUDGET}});
  {
    Connection warm(service.port());
    harness::exchange(warm,
                      harness::envelope_line("system.warmup", {{"project_root", tree.path()}}));
  }
  std::atomic<bool> idle_stop{true};
  std::vector<double> idle_probe = probe_until(service.port(), idle_stop);
  for (int i = 0; i < 4; ++i) {
    std::vector<double> more = probe_until(service.port(), idle_stop);
    idle_probe.insert(idle_probe.end(), more.begin(), more.end());
  }
  std::sort(idle_probe.begin(), idle_probe.end());
  std::printf(
      "reference: system.health on a fresh connection to the idle service, median %.0f us,"
      " max %.0f us; line budget %s bytes\n",
      median(idle_probe), idle_probe.back(), LINE_BUDGET);

  std::string unfinished(16 * MIB, 'x');
  std::string envelope = many_values_envelope(16 * MIB);
  std::string maps;
  for (int i = 0; i < 3; ++i) {
    std::string id = std::to_string(i);
    maps += harness::envelope_line("repo.map", {{"path", tree.path()}}, id) + "\n";
  }
  long answer_bytes = 0;
  {
    Connection one(service.port());
    one.send(harness::envelope_line("repo.map", {{"path", tree.path()}}) + "\n");
    answer_bytes = static_cast<long>(one.read_line().value_or("").size());
  }
  std::string search(8 * MIB, 's');
  harness::TempTree patch_tree;  // apart from the tree the other loads scan
  std::string patch_target = patch_tree.write("Big.java", search);
  json patch_blocks = json::array({{{"search", search}, {"replace", std::string(8 * MIB, 'r')}}});
  std::string patch_line =
      harness::envelope_line("patch.apply",
                             {{"target", patch_target}, {"search_replace_blocks", patch_blocks}}) +
      "\n";
  std::string lookup =
      harness::envelope_line("symbol.lookup.fuzzy", {{"path", tree.path()}, {"symbol", "method"}}) +
      "\n";
  const Load loads[] = {
      {"unfinished", 40 * 16 * MIB, [&](uint16_t port) { return send_each(port, 40, unfinished); }},
      {"envelope", static_cast<long>(envelope.size()),
       [&](uint16_t port) {
         auto clients = send_each(port, 1, envelope);
         clients.front()->read_line();
         return clients;
       }},
      {"patch line", static_cast<long>(patch_line.size()),
       [&](uint16_t port) {
         auto clients = send_each(port, 1, patch_line);
         clients.front()->read_line();
         return clients;
       }},
      {"envelopes", 8 * static_cast<long>(envelope.size()),
       [&](uint16_t port) {
         auto clients = send_each(port, 8, envelope);
         for (auto& client : clients) client->read_line();
         return clients;
       }},
      {"unread", 40 * 3 * answer_bytes,
       [&](uint16_t port) {
         auto clients = send_each(port, 40, maps);
         std::this_thread::sleep_for(std::chrono::seconds(2));
         return clients;
       }},
      {"lookups", tree_bytes,
       [&](uint16_t port) {
         auto clients = send_each(port, 60, lookup);
         for (auto& client : clients) client->read_line();
         return clients;
       }},
  };
  for (const Load& load : loads) report(service, load, idle_probe);
  report_patch_queue(service, tree);
  return 0;
}
