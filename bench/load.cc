// Load figures of the service: answers per second, round-trip latency (p50, p99) and the
// service's peak resident memory (VmHWM), for three loads, each also run against a
// reference: a minimal epoll line-echo server in this process on the same loopback, the
// floor that the transport and this client set.
//
//   bench_load SERVICE [ROOT]
//       SERVICE is the built vorn_adapter; ROOT a small Java tree for "repo.map" and the
//       fuzzy lookup (default: a three-file tree written to a temporary directory).
//
// Loads:
//   lockstep   1 connection, 20,000 "system.health", each sent after the previous answer
//   repo.map   1 connection, 5,000 "repo.map" of the small tree, lockstep (the cost of a
//              request that runs on the blocking pool)
//   mixed      1,000 connections x 200 mixed lines (health, activate, repo.map, fuzzy
//              lookup, unknown action, malformed line); half lockstep, half pipelined
//   slow       100 connections pipeline 10,000 "system.health" each and read nothing for
//              2 s, then read everything
// Only 127.0.0.1 is contacted. The service's peak is reset before each load (clear_refs 5).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/harness.h"
#include "tests/processes.h"
#include "tests/temp_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

// Used twice: as the number of echo event loops and as the stride that deals peers out to client
// threads. With 4, thread 1 drives peers 1, 5, 9 and so on.
constexpr int CLIENT_THREADS = 4;

// Connects while the socket is still blocking, so the connection is established on return; only
// then does the descriptor become non-blocking for the event loops.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  // Without TCP_NODELAY a short line could be held back until earlier data is acknowledged, and
  // that delay would show up in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int listen_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port stays 0, so the kernel picks a free port; bound_port reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4096);
  return fd;
}

// ---- the reference: a line echo server with the same backpressure rule ----

// Answers every line with the line itself; stops reading a connection while its answers
// cannot be written. Runs CLIENT_THREADS event loops until stopped.
class EchoServer {
 public:
  // The threads start in the body, after every member is initialised, because run() uses
  // `listener_` and `stop_` at once.
  EchoServer() : listener_(listen_loopback()) {
    for (int t = 0; t < CLIENT_THREADS; ++t) threads_.emplace_back([this] { run(); });
  }
  ~EchoServer() {
    // The loops notice the flag after at most one 50 ms wait plus the events in hand. The listener
    // is closed only after the joins, since the loops still accept on it.
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    ::close(listener_);
  }
  uint16_t port() const { return bound_port(listener_); }

 private:
  struct Conn {
    int fd;
    // Holds the start of a line whose line feed has not arrived yet.
    std::string in;
    // Whole lines still to be sent back; while this is not empty, nothing more is read.
    std::string out;
  };

  // Each thread has its own epoll set and connection map, and a connection stays with the thread
  // that accepted it, so no lock is needed.
  void run() {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    // The listener sits in the epoll set of every loop. EPOLLEXCLUSIVE keeps one new connection
    // from waking all of them.
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.fd = listener_;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener_, &event);
    std::vector<epoll_event> events(256);
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    while (!stop_) {
      int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 50);
      for (int e = 0; e < n; ++e) {
        int fd = events[static_cast<size_t>(e)].data.fd;
        if (fd == listener_) {
          int accepted;
          // Takes all waiting connections until accept4 fails, which on this non-blocking listener
          // also happens when the queue is empty or another thread was faster.
          while ((accepted =
                      ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            conns[accepted] = std::make_unique<Conn>(Conn{accepted, {}, {}});
            epoll_event add{};
            add.events = EPOLLIN;
            add.data.fd = accepted;
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, accepted, &add);
          }
          continue;
        }
        auto it = conns.find(fd);
        if (it == conns.end()) continue;
        if (!serve(epoll, *it->second)) {
          ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          conns.erase(it);
        }
      }
    }
    for (auto& [fd, conn] : conns) ::close(fd);
    ::close(epoll);
  }

  // False when the connection is over.
  static bool serve(int epoll, Conn& conn) {
    // Earlier answers go first. If the socket fills up, the rest stays in `out` and the read below
    // is skipped, which in the end slows the sender through TCP.
    while (!conn.out.empty()) {
      ssize_t n = ::send(conn.fd, conn.out.data(), conn.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return false;
      conn.out.erase(0, static_cast<size_t>(n));
    }
    if (conn.out.empty()) {
      char chunk[8192];
      ssize_t n = ::recv(conn.fd, chunk, sizeof chunk, 0);
      if (n == 0) return false;
      if (n > 0) {
        conn.in.append(chunk, static_cast<size_t>(n));
        // Everything up to the last line feed is complete: from "a\nb\nc", "a\nb\n" moves to `out`
        // and "c" waits in `in` for its end.
        size_t cut = conn.in.rfind('\n');
        if (cut != std::string::npos) {
          conn.out.append(conn.in, 0, cut + 1);
          conn.in.erase(0, cut + 1);
        }
      } else if (errno != EAGAIN) {
        return false;
      }
    }
    epoll_event mod{};
    // Waits for one direction at a time. The events are level-triggered, so keeping EPOLLIN while
    // input is left unread would wake the loop again and again. Lines just moved to `out` are sent
    // on the next EPOLLOUT.
    mod.events = conn.out.empty() ? EPOLLIN : EPOLLOUT;
    mod.data.fd = conn.fd;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, conn.fd, &mod);
    return true;
  }

  int listener_;
  // Atomic because the destructor's thread writes it while the event loops read it.
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// ---- the client ----

std::string envelope(const std::string& action, const std::string& payload, const std::string& id) {
  // `payload` goes in as ready JSON, while `action` and `id` are put between quotes unescaped, so
  // they must not contain quotes or backslashes.
  return R"({"version":"v0","request_id":")" + id +
         R"(","trace_id":"bench","source":"bench","target":"vorn","action":")" + action +
         R"(","payload":)" + payload + "}";
}

// Escapes quotes and backslashes only; the text must not contain control characters such as line
// feeds, which would also split the request line.
std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

using LineMaker = std::function<std::string(int peer, int line)>;

struct LoadShape {
  int connections;
  int lines;
  // Asked once per peer, by its index, when the peer is set up.
  std::function<bool(int peer)> pipelined;
  std::chrono::milliseconds stall{0};  // pipelined peers read nothing for this long
};

// Round trips in microseconds of one kind of peer: for a lockstep peer from sending a line
// to its answer; for a pipelined one from queueing the line (all at the start) to its
// answer, so those include the wait behind the peer's own earlier lines.
struct Latency {
  // -1 means that there were no samples of this kind; print_latency and compare then leave the
  // figures out.
  long p50_us = -1;
  long p99_us = -1;
};

struct Figures {
  long answers = 0;
  double seconds = 0;
  Latency lockstep;
  Latency pipelined;
  // Turns false when a connection ends before all its answers came or when the time limit of the
  // load runs out.
  bool complete = true;
};

// Latencies of both kinds, as collected by one client thread.
struct Samples {
  std::vector<long> lockstep;
  std::vector<long> pipelined;
};

// Sorts the caller's vector in place and picks by index without interpolation: 200 samples give
// all[100] as p50 and all[198] as p99.
Latency percentiles(std::vector<long>& all) {
  Latency latency;
  if (all.empty()) return latency;
  std::sort(all.begin(), all.end());
  latency.p50_us = all[all.size() / 2];
  latency.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return latency;
}

struct Peer {
  int fd = -1;
  int index = 0;
  bool pipelined = false;
  // The lines queued and answered so far. The n-th line feed received is taken as the answer to
  // the n-th line, so the pairing relies on answers coming in request order.
  int queued = 0;
  int answered = 0;
  std::string out;
  // How much of `out` is already sent. Moving this offset avoids shifting a large pipelined buffer
  // after every partial send.
  size_t out_done = 0;
  size_t in_pending = 0;  // bytes after the last line feed seen
  std::vector<Clock::time_point> sent;
};

// True means the connection still works, not that everything was sent: a full socket also returns
// true, and a later EPOLLOUT event resumes at `out_done`. False means the connection is lost.
bool flush(Peer& peer) {
  while (peer.out_done < peer.out.size()) {
    ssize_t n = ::send(peer.fd, peer.out.data() + peer.out_done, peer.out.size() - peer.out_done,
                       MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    peer.out_done += static_cast<size_t>(n);
  }
  peer.out.clear();
  peer.out_done = 0;
  return true;
}

// Runs one share of a load on this thread; latencies in microseconds go to `samples`.
void run_share(uint16_t port, const LoadShape& shape, const LineMaker& make_line, int first,
               Samples& samples, Clock::time_point stall_until, bool& complete) {
  std::vector<Peer> peers;
  for (int i = first; i < shape.connections; i += CLIENT_THREADS) {
    Peer peer;
    peer.fd = connect_loopback(port);
    peer.index = i;
    peer.pipelined = shape.pipelined(i);
    // One slot per line from the start, because queue() stores the send time by line number.
    peer.sent.resize(static_cast<size_t>(shape.lines));
    peers.push_back(std::move(peer));
  }
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  auto queue = [&](Peer& peer) {
    peer.out += make_line(peer.index, peer.queued);
    peer.out += '\n';
    // Taken when the line enters the buffer, so the latency also covers the time that it waits
    // there for room in the socket.
    peer.sent[static_cast<size_t>(peer.queued)] = Clock::now();
    ++peer.queued;
  };
  for (size_t k = 0; k < peers.size(); ++k) {
    Peer& peer = peers[k];
    int batch = peer.pipelined ? shape.lines : 1;
    while (peer.queued < batch) queue(peer);
    epoll_event event{};
    // Edge-triggered: an event comes only on a change, so serve() must write and read until
    // EAGAIN. Adding a socket that is already writable reports it once, and this starts the first
    // send.
    event.events = EPOLLIN | EPOLLOUT | EPOLLET;
    // An index into `peers`, which no longer grows from here on.
    event.data.u64 = k;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, peer.fd, &event);
  }
  size_t finished = 0;
  bool stalled = shape.stall.count() > 0;
  auto serve = [&](Peer& peer) {
    // A finished peer can still be passed in, for instance by the loop that runs when the stall
    // ends.
    if (peer.fd < 0) return;
    bool alive = flush(peer);
    // During the stall a pipelined peer goes on sending but leaves its answers unread, so they
    // pile up on the server's side.
    bool may_read = !(stalled && peer.pipelined);
    char chunk[65536];
    while (alive && may_read) {
      ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        alive = false;
        break;
      }
      // One arrival time serves all answers in the chunk, as they were received by the same call.
      auto now = Clock::now();
      std::vector<long>& latencies = peer.pipelined ? samples.pipelined : samples.lockstep;
      for (ssize_t b = 0; b < n; ++b) {
        // Only line feeds are counted and the content is not looked at, so an error answer counts
        // like any other.
        if (chunk[b] != '\n') continue;
        // A line feed beyond the queued lines has no send time and so gives no sample.
        if (peer.answered < peer.queued) {
          latencies.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                  now - peer.sent[static_cast<size_t>(peer.answered)])
                                  .count());
        }
        ++peer.answered;
      }
    }
    // A lockstep peer sends its next line only when everything queued is answered. The read loop
    // has already reached EAGAIN, so the next answer raises a new event.
    if (alive && !peer.pipelined && peer.answered == peer.queued && peer.queued < shape.lines) {
      queue(peer);
      alive = flush(peer);
    }
    if (alive && peer.answered < shape.lines) return;
    // A connection that closes after its last answer still counts as complete; one that closes
    // earlier does not.
    if (peer.answered < shape.lines) complete = false;
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, peer.fd, nullptr);
    ::close(peer.fd);
    peer.fd = -1;
    ++finished;
  };
  std::vector<epoll_event> events(256);
  // Keeps a server that stops answering from hanging the bench; peers left over at that point mark
  // the load incomplete.
  auto deadline = Clock::now() + std::chrono::minutes(5);
  while (finished < peers.size() && Clock::now() < deadline) {
    if (stalled && Clock::now() >= stall_until) {
      stalled = false;
      // The events for data that arrived during the stall are already used up and may not come
      // again, so every peer is served once by hand.
      for (Peer& peer : peers) serve(peer);
    }
    // The 20 ms limit lets the loop check the end of the stall and the deadline even when no event
    // comes.
    int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 20);
    for (int e = 0; e < n; ++e) serve(peers[events[static_cast<size_t>(e)].data.u64]);
  }
  if (finished < peers.size()) complete = false;
  for (Peer& peer : peers) {
    if (peer.fd >= 0) ::close(peer.fd);
  }
  ::close(epoll);
}

Figures run_load(uint16_t port, const LoadShape& shape, const LineMaker& make_line) {
  std::vector<Samples> samples(CLIENT_THREADS);
  bool complete[CLIENT_THREADS];
  std::vector<std::thread> threads;
  // The clock starts before the threads connect, so `seconds` includes connecting, building the
  // lines and any stall.
  auto start = Clock::now();
  auto stall_until = start + shape.stall;
  // A load with one connection gets one thread; the others would have no peers.
  int threads_used = std::min(CLIENT_THREADS, shape.connections);
  for (int t = 0; t < threads_used; ++t) {
    complete[t] = true;
    threads.emplace_back([&, t] {
      // Each thread writes only to its own `samples` and `complete` slots, which are merged after
      // the joins, so no lock is needed.
      run_share(port, shape, make_line, t, samples[static_cast<size_t>(t)], stall_until,
                complete[t]);
    });
  }
  for (auto& thread : threads) thread.join();
  Figures figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Samples all;
  for (int t = 0; t < threads_used; ++t) {
    const Samples& one = samples[static_cast<size_t>(t)];
    all.lockstep.insert(all.lockstep.end(), one.lockstep.begin(), one.lockstep.end());
    all.pipelined.insert(all.pipelined.end(), one.pipelined.begin(), one.pipelined.end());
    figures.complete = figures.complete && complete[t];
  }
  // Counts latency samples, so answers received before a connection broke are included even when
  // the load is incomplete.
  figures.answers = static_cast<long>(all.lockstep.size() + all.pipelined.size());
  figures.lockstep = percentiles(all.lockstep);
  figures.pipelined = percentiles(all.pipelined);
  return figures;
}

void print_latency(const char* kind, const Latency& latency) {
  if (latency.p50_us < 0) return;
  std::printf(" %s_p50_us=%ld %s_p99_us=%ld", kind, latency.p50_us, kind, latency.p99_us);
}

void print_row(const char* load, const char* who, const Figures& f, long peak_kib) {
  std::printf("%-9s %-9s answers=%ld seconds=%.2f answers_per_s=%.0f", load, who, f.answers,
              f.seconds, f.answers / f.seconds);
  print_latency("lockstep", f.lockstep);
  print_latency("pipelined", f.pipelined);
  if (peak_kib >= 0) std::printf(" peak_rss_kib=%ld", peak_kib);
  if (!f.complete) std::printf(" INCOMPLETE");
  std::printf("\n");
}

// Gives 0.0 when either side has no figure or the reference is 0, which avoids a division by zero.
double ratio(long a, long b) { return a >= 0 && b > 0 ? double(a) / double(b) : 0.0; }

void compare(const char* load, pid_t pid, uint16_t service_port, uint16_t echo_port,
             const LoadShape& shape, const LineMaker& make_line) {
  // The order matters: the peak is reset just before the service's run and read right after it,
  // before the echo run, so it belongs to this load alone.
  test_support::reset_peak_kib(pid);
  Figures service = run_load(service_port, shape, make_line);
  long peak = test_support::status_kib(pid, "VmHWM");
  Figures echo = run_load(echo_port, shape, make_line);
  print_row(load, "service", service, peak);
  // The echo server lives in this process together with the client, so it has no memory figure of
  // its own; -1 leaves it out.
  print_row(load, "echo_ref", echo, -1);
  std::printf("%-9s ratio service/echo_ref: throughput=%.2f", load,
              (service.answers / service.seconds) / (echo.answers / echo.seconds));
  if (service.lockstep.p50_us >= 0) {
    std::printf(" lockstep_p50=%.2f lockstep_p99=%.2f",
                ratio(service.lockstep.p50_us, echo.lockstep.p50_us),
                ratio(service.lockstep.p99_us, echo.lockstep.p99_us));
  }
  if (service.pipelined.p50_us >= 0) {
    std::printf(" pipelined_p50=%.2f pipelined_p99=%.2f",
                ratio(service.pipelined.p50_us, echo.pipelined.p50_us),
                ratio(service.pipelined.p99_us, echo.pipelined.p99_us));
  }
  std::printf("\n");
  std::fflush(stdout);
}

void write_small_tree(const test_support::TempTree& tree) {
  tree.write("src/Widget.java", "public class Widget {\n  public void spin() {\n  }\n}\n");
  tree.write("src/WidgetFactory.java",
             "public class WidgetFactory {\n  public Widget make() {\n  }\n}\n");
  tree.write("lib/Gear.java", "class Gear {\n  void turn(int n) {\n  }\n}\n");
}

// Sends one line on a fresh connection and waits for its answer.
void one_exchange(uint16_t port, const std::string& line) {
  int fd = connect_loopback(port);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string out = line + "\n";
  // The socket is blocking again here, so a short count means an error, not a full buffer.
  if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    std::exit(1);
  }
  char c;
  // Reads byte by byte up to the line feed and drops the answer; a closed connection also ends the
  // loop.
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') {
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_load SERVICE [ROOT]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // In the echo run this process holds both ends of every connection, about 2,000 descriptors for
  // the 1,000 peers of "mixed", so the soft limit is raised to the hard one.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  std::optional<test_support::TempTree> own_tree;
  // The tree is created only when no ROOT is given; otherwise `own_tree` stays empty and the next
  // line takes argv[2].
  if (argc < 3) write_small_tree(own_tree.emplace());
  std::string root = own_tree ? own_tree->path() : argv[2];
  harness::ServiceOptions options;
  options.program = argv[1];
  harness::Service service(options);
  EchoServer echo;
  // The warmup is answered before the idle memory is read, so that figure includes what it left
  // resident.
  one_exchange(service.port(),
               envelope("system.warmup", "{\"path\":" + json_text(root) + "}", "w"));
  std::printf("idle     service   rss_kib=%ld\n", test_support::status_kib(service.pid(), "VmRSS"));

  auto health = [](int peer, int line) {
    // The id joins peer and line, as in "3-17", so it is unique within a load.
    return envelope("system.health", "{}", std::to_string(peer) + "-" + std::to_string(line));
  };
  std::string root_json = json_text(root);
  // Several client threads call a line maker at once, so it may read its captures but must not
  // change them.
  auto mixed = [root_json](int peer, int line) {
    std::string id = std::to_string(peer) + "-" + std::to_string(line);
    // Peers start at different kinds: peer 0 with health, peer 1 with activate. Over 200 lines a
    // peer sends each of the six kinds 33 or 34 times.
    switch ((peer + line) % 6) {
      case 0:
        return envelope("system.health", "{}", id);
      case 1:
        return envelope("project.activate", "{\"path\":" + root_json + "}", id);
      case 2:
        return envelope("repo.map", "{\"path\":" + root_json + "}", id);
      case 3:
        return envelope("symbol.lookup.fuzzy", "{\"path\":" + root_json + ",\"symbol\":\"widg\"}",
                        id);
      case 4:
        return envelope("no.such.action", "{}", id);
      default:
        // Broken JSON on purpose, but still one line, so it counts as answered when a line comes
        // back.
        return "{\"request_id\":\"" + id + "\", not json";
    }
  };

  compare("lockstep", service.pid(), service.port(), echo.port(),
          {1, 20000, [](int) { return false; }}, health);
  auto map = [root_json](int peer, int line) {
    return envelope("repo.map", "{\"path\":" + root_json + "}",
                    std::to_string(peer) + "-" + std::to_string(line));
  };
  compare("repo.map", service.pid(), service.port(), echo.port(),
          {1, 5000, [](int) { return false; }}, map);
  compare("mixed", service.pid(), service.port(), echo.port(),
          {1000, 200, [](int peer) { return peer % 2 == 1; }}, mixed);
  compare("slow", service.pid(), service.port(), echo.port(),
          {100, 10000, [](int) { return true; }, std::chrono::milliseconds(2000)}, health);
  std::printf("after    service   rss_kib=%ld\n", test_support::status_kib(service.pid(), "VmRSS"));

  return 0;
}
