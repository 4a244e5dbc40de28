// A load generator for line protocols on loopback: N connections, each sending one fixed
// line and waiting for the reply line before the next (or, with --depth D, D lines at a
// time and D replies), for a bounded time. Prints one summary line:
//   connections=64 depth=1 replies=123456 rtt_per_s=41152.0 p50_us=1480 p99_us=3010
// Latency is per round trip: one line, or one batch of D lines. With --hold, opens N
// connections, does one exchange on each, prints "held N" and keeps them open, idle, for
// --seconds (for measuring what idle connections cost the server). --reply-lines L counts L
// line feeds as one reply (a redis bulk string, "$N\r\n...\r\n", has two).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  uint16_t port = 0;
  std::string line = "PING";
  int connections = 1;
  int depth = 1;
  int reply_lines = 1;
  int threads = 0;  // 0: min(connections, 6)
  double seconds = 3;
  double warmup = 0.5;
  int hold = 0;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_loadgen --port P [--line TEXT] [--connections N] [--depth D]\n"
               "                     [--reply-lines L] [--threads T] [--seconds S]\n"
               "                     [--warmup S] [--hold N]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) usage();
    std::string v = argv[++i];
    if (a == "--port")
      o.port = static_cast<uint16_t>(std::stoi(v));
    else if (a == "--line")
      o.line = v;
    else if (a == "--connections")
      o.connections = std::stoi(v);
    else if (a == "--depth")
      o.depth = std::stoi(v);
    else if (a == "--reply-lines")
      o.reply_lines = std::stoi(v);
    else if (a == "--threads")
      o.threads = std::stoi(v);
    else if (a == "--seconds")
      o.seconds = std::stod(v);
    else if (a == "--warmup")
      o.warmup = std::stod(v);
    else if (a == "--hold")
      o.hold = std::stoi(v);
    else
      usage();
  }
  if (o.port == 0 || o.connections < 1 || o.depth < 1 || o.reply_lines < 1) usage();
  return o;
}

// Returns a connected, blocking socket that the caller must close. Failure ends the process, so
// callers need no check of the result.
int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  // Without TCP_NODELAY the kernel may hold a small line back until earlier data is acknowledged,
  // and that wait would show up in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Returns once the kernel has taken all the bytes, on blocking and non-blocking sockets alike. A
// worker that waits here serves none of its other connections meanwhile.
void send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // With MSG_NOSIGNAL a connection closed by the peer gives an error to report below, where
    // SIGPIPE would end the process without a message.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // Waits up to a second for room in the socket buffer instead of spinning. The result of poll
      // does not matter, as send is tried again either way.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) {
      std::perror("send");
      std::exit(1);
    }
    done += static_cast<size_t>(n);
  }
}

struct Conn {
  int fd = -1;
  int awaiting = 0;  // reply lines still expected for the batch in flight
  Clock::time_point sent;
};

// Each worker fills its own Tally without a lock, and main reads it only after the join. A
// finished batch of 8 lines adds 8 to replies but one entry to latencies_us.
struct Tally {
  uint64_t replies = 0;
  std::vector<uint32_t> latencies_us;
};

// A round trip counts if it ends while this is set, even if it began during the warm-up. Relaxed
// loads are enough, since the flags only signal and the joins hand over the tallies.
std::atomic<bool> measuring{false};
std::atomic<bool> stopping{false};

// Drives `conns` with one epoll instance until `stopping`.
// A batch is answered when `lines_per_batch` line feeds came back.
void drive(std::vector<Conn>& conns, const std::string& batch, int depth, int lines_per_batch,
           Tally& tally) {
  int ep = ::epoll_create1(0);
  for (size_t i = 0; i < conns.size(); ++i) {
    ::fcntl(conns[i].fd, F_SETFL, ::fcntl(conns[i].fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
    conns[i].awaiting = lines_per_batch;
    conns[i].sent = Clock::now();
    send_all(conns[i].fd, batch);
  }
  std::vector<epoll_event> events(conns.size());
  std::vector<char> buffer(1 << 16);
  while (!stopping.load(std::memory_order_relaxed)) {
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int e = 0; e < n; ++e) {
      Conn& c = conns[events[e].data.u64];
      // One read per readiness event: epoll is level-triggered, so what remains is reported
      // again, and a read that would find nothing costs a system call for no reply.
      {
        ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
          std::fprintf(stderr, "connection closed by the server\n");
          std::exit(1);
        }
        int lines = static_cast<int>(std::count(buffer.data(), buffer.data() + got, '\n'));
        c.awaiting -= lines;
        if (c.awaiting <= 0) {
          auto now = Clock::now();
          if (measuring.load(std::memory_order_relaxed)) {
            tally.replies += static_cast<uint64_t>(depth);
            tally.latencies_us.push_back(static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(now - c.sent).count()));
          }
          c.awaiting += lines_per_batch;
          c.sent = now;
          send_all(c.fd, batch);
        }
      }
    }
  }
  ::close(ep);
}

// Every connection takes a descriptor, so the soft limit is raised to the hard one. A failure here
// is ignored; running out shows up later in connect_to().
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int hold(const Options& o) {
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(o.hold));
  std::string request = o.line + "\n";
  char buffer[65536];
  for (int i = 0; i < o.hold; ++i) {
    int fd = connect_to(o.port);
    send_all(fd, request);
    ssize_t got = 0;
    std::string reply;
    while (reply.find('\n') == std::string::npos &&
           (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      reply.append(buffer, static_cast<size_t>(got));
    }
    if (got <= 0 && reply.empty()) {
      std::fprintf(stderr, "no reply on connection %d\n", i);
      return 1;
    }
    fds.push_back(fd);
  }
  std::printf("held %d\n", o.hold);
  // Into a pipe stdout is block-buffered, so without the flush "held N" would appear only after
  // the idle period it announces.
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  for (int fd : fds) ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  raise_open_file_limit();
  if (o.hold > 0) return hold(o);

  int threads = o.threads > 0 ? o.threads : std::min(o.connections, 6);
  std::string batch;
  for (int i = 0; i < o.depth; ++i) batch += o.line + "\n";
  std::vector<std::vector<Conn>> groups(static_cast<size_t>(threads));
  for (int i = 0; i < o.connections; ++i) {
    groups[static_cast<size_t>(i % threads)].push_back(Conn{connect_to(o.port), 0, {}});
  }
  std::vector<Tally> tallies(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      drive(groups[static_cast<size_t>(t)], batch, o.depth, o.depth * o.reply_lines, tallies[static_cast<size_t>(t)]);
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.warmup));
  auto start = Clock::now();
  measuring = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  measuring = false;
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  stopping = true;
  for (auto& w : workers) w.join();

  uint64_t replies = 0;
  std::vector<uint32_t> all;
  for (auto& t : tallies) {
    replies += t.replies;
    all.insert(all.end(), t.latencies_us.begin(), t.latencies_us.end());
  }
  std::sort(all.begin(), all.end());
  auto pct = [&all](double p) -> uint32_t {
    if (all.empty()) return 0;
    return all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))];
  };
  std::printf("connections=%d depth=%d replies=%llu rtt_per_s=%.1f p50_us=%u p99_us=%u\n",
              o.connections, o.depth, static_cast<unsigned long long>(replies),
              static_cast<double>(replies) / elapsed, pct(0.50), pct(0.99));
  for (auto& g : groups) {
    for (auto& c : g) ::close(c.fd);
  }
  return 0;
}
