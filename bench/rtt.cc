// A small loopback client that times envelope round trips: from the first byte sent to the
// arrival of the line feed that ends the answer (copying the answer out is not counted).
//
//   bench_rtt seq PORT RUNS LINE...
//       Sends each LINE RUNS times, one after the other on one connection, and prints per
//       line "ms=<median> min=<min> bytes=<answer bytes> status=<ok|error>" (milliseconds
//       to the microsecond).
//   bench_rtt session PORT
//       Holds one connection open and sends each line read from standard input, printing
//       "ms=<ms> bytes=<answer bytes> status=<ok|error|none>" per line, as a client that
//       keeps its connection does.
//   bench_rtt burst PORT CONNECTIONS LINE PROBE_LINE
//       Opens CONNECTIONS connections, sends LINE on all of them at once and, meanwhile,
//       sends PROBE_LINE over and over on one more connection. Prints the wall time of the
//       burst, the answers per second and the median, 99th percentile and worst probe
//       round trips.
//
// Only 127.0.0.1 is ever contacted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double ms_since(Clock::time_point start) { return ms_between(start, Clock::now()); }

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "connect to 127.0.0.1:%d failed: %s\n", port, std::strerror(errno));
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One connection with a read buffer; answers are whole lines.
class Client {
 public:
  explicit Client(int port) : fd_(connect_loopback(port)) {}
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `line` and a line feed, returns the answer line without it (empty on EOF).
  // answered_at() is then when its line feed was read.
  std::string round_trip(std::string_view line) {
    std::string out(line);
    out += '\n';
    std::string_view rest = out;
    while (!rest.empty()) {
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return {};
      rest.remove_prefix(static_cast<size_t>(n));
    }
    for (;;) {
      size_t end = pending_.find('\n', scanned_);
      if (end != std::string::npos) {
        answered_at_ = Clock::now();
        std::string answer = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        scanned_ = 0;
        return answer;
      }
      scanned_ = pending_.size();
      char chunk[1 << 16];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) {
        answered_at_ = Clock::now();
        return {};
      }
      pending_.append(chunk, static_cast<size_t>(n));
    }
  }

  Clock::time_point answered_at() const { return answered_at_; }

 private:
  int fd_;
  Clock::time_point answered_at_;
  std::string pending_;
  size_t scanned_ = 0;
};

std::string_view status_of(const std::string& answer) {
  if (answer.find("\"status\":\"ok\"") != std::string::npos) return "ok";
  if (answer.empty()) return "none";
  return "error";
}

// The value below which `share` of the values lie (0.5: the median).
double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * values.size()))];
}

double median(const std::vector<double>& values) { return percentile(values, 0.5); }

int run_sequential(int port, int runs, int argc, char** argv) {
  Client client(port);
  for (int i = 0; i < argc; ++i) {
    std::vector<double> times;
    std::string answer;
    for (int run = 0; run < runs; ++run) {
      auto start = Clock::now();
      answer = client.round_trip(argv[i]);
      times.push_back(ms_between(start, client.answered_at()));
    }
    std::printf("ms=%.3f min=%.3f bytes=%zu status=%.*s\n", median(times),
                *std::min_element(times.begin(), times.end()), answer.size(),
                static_cast<int>(status_of(answer).size()), status_of(answer).data());
  }
  return 0;
}

// One connection held open; each line read from standard input is one round trip, printed
// as "ms=<ms> bytes=<answer bytes> status=<ok|error|none>" as soon as it is answered.
int run_session(int port) {
  Client client(port);
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    auto start = Clock::now();
    std::string answer = client.round_trip(line);
    std::printf("ms=%.3f bytes=%zu status=%.*s\n", ms_between(start, client.answered_at()),
                answer.size(), static_cast<int>(status_of(answer).size()),
                status_of(answer).data());
    std::fflush(stdout);
    line.clear();
  }
  return 0;
}

int run_burst(int port, int connections, const std::string& line, const std::string& probe) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < connections; ++i) clients.push_back(std::make_unique<Client>(port));
  Client probe_client(port);

  std::barrier start_line(connections + 1);
  std::atomic<int> running{connections};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < connections; ++i) {
    threads.emplace_back([&, i] {
      start_line.arrive_and_wait();
      if (status_of(clients[i]->round_trip(line)) == "ok") ok.fetch_add(1);
      running.fetch_sub(1);
    });
  }
  start_line.arrive_and_wait();
  auto start = Clock::now();
  std::vector<double> probes;
  while (running.load() > 0) {
    auto sent = Clock::now();
    std::string answer = probe_client.round_trip(probe);
    probes.push_back(ms_between(sent, probe_client.answered_at()));
    if (status_of(answer) != "ok") {
      std::fprintf(stderr, "probe failed: %s\n", answer.c_str());
      break;
    }
  }
  for (auto& thread : threads) thread.join();
  double wall = ms_since(start);
  std::printf(
      "connections=%d ok=%d wall_ms=%.0f per_second=%.1f probes=%zu probe_median_ms=%.2f "
      "probe_p99_ms=%.2f probe_max_ms=%.2f\n",
      connections, ok.load(), wall, connections * 1000.0 / wall, probes.size(), median(probes),
      percentile(probes, 0.99), percentile(probes, 1.0));
  return ok.load() == connections ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "seq" && argc >= 5) {
    return run_sequential(std::atoi(argv[2]), std::max(1, std::atoi(argv[3])), argc - 4, argv + 4);
  }
  if (mode == "session" && argc == 3) return run_session(std::atoi(argv[2]));
  if (mode == "burst" && argc == 6) {
    return run_burst(std::atoi(argv[2]), std::max(1, std::atoi(argv[3])), argv[4], argv[5]);
  }
  std::fprintf(stderr,
               "usage: bench_rtt seq PORT RUNS LINE...\n"
               "       bench_rtt session PORT   (lines on standard input)\n"
               "       bench_rtt burst PORT CONNECTIONS LINE PROBE_LINE\n");
  return 2;
}
