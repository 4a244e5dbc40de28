#include "tcp/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <thread>

#include "service/request.h"
#include "tests/temp_tree.h"

namespace adapter {
namespace {

using asio::ip::tcp;

constexpr std::string_view HEALTH_LINE =
    R"({"version":"v0","request_id":"r","trace_id":"t","source":"s","target":"t",)"
    R"("action":"system.health","payload":{}})"
    "\n";

// A client socket connected to `port` on loopback, with a small receive buffer.
int connect_small_reader(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(Connection, PeerThatStopsReadingEndsAsWriteZero) {
  asio::io_context io(1);
  asio::thread_pool blocking(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  int client = connect_small_reader(acceptor.local_endpoint().port());
  ASSERT_GE(client, 0);
  tcp::socket accepted = acceptor.accept();
  tcp::endpoint peer = accepted.remote_endpoint();

  // Far more answers than the socket buffers hold; the client never reads one of them.
  std::thread sender([client] {
    std::string lines;
    for (int i = 0; i < 8000; ++i) lines += HEALTH_LINE;
    std::size_t done = 0;
    while (done < lines.size()) {
      ssize_t n = ::send(client, lines.data() + done, lines.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the service gave up on this peer and closed
      done += static_cast<std::size_t>(n);
    }
  });

  ConnectionSettings settings;
  settings.write_stall_limit = std::chrono::milliseconds(50);
  bool ended = false;
  testing::internal::CaptureStderr();
  asio::co_spawn(io, handle_connection(std::move(accepted), peer, blocking, settings),
                 [&ended](std::exception_ptr) { ended = true; });
  io.run();
  std::string logged = testing::internal::GetCapturedStderr();
  sender.join();
  ::close(client);

  EXPECT_TRUE(ended);
  EXPECT_EQ(logged, "connection error from " + peer_text(peer) + ": write zero\n");
}

// Serves every connection accepted on `acceptor` with `settings`, on `io`.
asio::awaitable<void> accept_all(tcp::acceptor& acceptor, asio::thread_pool& blocking,
                                 ConnectionSettings settings) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    tcp::endpoint peer = socket.remote_endpoint();
    asio::co_spawn(acceptor.get_executor(),
                   handle_connection(std::move(socket), peer, blocking, settings), asio::detached);
  }
}

// A blocking client connection.
struct Client {
  explicit Client(uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { ::close(fd); }
  void send(std::string_view bytes) const {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next answer line; empty at end of stream.
  std::string read_line() {
    for (;;) {
      std::size_t feed = pending.find('\n');
      if (feed != std::string::npos) {
        std::string line = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        return line;
      }
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      pending.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // True when an answer byte is already there.
  bool has_answer() const {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  int fd;
  bool connected = false;
  std::string pending;
};

// A health envelope of about `size` bytes (an unknown member pads it), without the line feed.
std::string padded_health_line(std::string_view id, std::size_t size) {
  std::string line = R"({"version":"v0","request_id":")" + std::string(id) +
                     R"(","trace_id":"t","source":"s","target":"t","action":"system.health",)"
                     R"("payload":{},"pad":")";
  line.append(size > line.size() ? size - line.size() : 0, 'x');
  return line + "\"}";
}

std::string request_id_of(const std::string& answer) {
  std::size_t at = answer.find(R"("request_id":")");
  if (at == std::string::npos) return "";
  at += 14;
  return answer.substr(at, answer.find('"', at) - at);
}

TEST(Connection, LongLinesWaitForTheLineBudgetWhileShortOnesAreServed) {
  constexpr std::size_t KIB = 1024;
  // What the waiting line needs beside the held one: a buffer of more than is left, or a
  // buffer that fits but not beside what its request holds while it is answered.
  static const struct {
    std::size_t waiting_line;
    const char* needs;
  } cases[] = {{1024 * KIB, "a buffer"}, {300 * KIB, "its decoding"}};
  for (const auto& c : cases) {
    LineBudget budget(1024 * KIB);
    asio::io_context io(1);
    asio::thread_pool blocking(2);
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    ConnectionSettings settings;
    settings.line_budget = &budget;
    asio::co_spawn(io, accept_all(acceptor, blocking, settings), asio::detached);
    std::thread loop([&io] { io.run(); });
    uint16_t port = acceptor.local_endpoint().port();

    // The first part of a long line takes the buffer to 512 KiB, nearly half the budget.
    Client holder(port);
    ASSERT_TRUE(holder.connected);
    std::string held_line = padded_health_line("held", 900 * KIB);
    holder.send(std::string_view(held_line).substr(0, 400 * KIB));
    while (budget.used() < 512 * KIB) std::this_thread::yield();

    // A whole long line does not fit beside it and waits; short lines are answered.
    Client waiter(port);
    waiter.send(padded_health_line("waiter", c.waiting_line) + "\n");
    while (budget.waiting() == 0 && !waiter.has_answer()) std::this_thread::yield();
    EXPECT_EQ(budget.waiting(), 1u) << c.needs;
    Client quick(port);
    quick.send(padded_health_line("quick", 100) + "\n");
    EXPECT_EQ(request_id_of(quick.read_line()), "quick") << c.needs;
    EXPECT_FALSE(waiter.has_answer()) << c.needs;

    // Once the long line is done, both are answered.
    holder.send(std::string_view(held_line).substr(400 * KIB));
    holder.send("\n");
    EXPECT_EQ(request_id_of(holder.read_line()), "held") << c.needs;
    EXPECT_EQ(request_id_of(waiter.read_line()), "waiter") << c.needs;

    io.stop();
    loop.join();
  }
}

TEST(Connection, LinesOfEachSizeAroundTheFirstReadAreAnswered) {
  // Sizes with their line feed: the first read after an idle wait takes up to 512 bytes.
  static const std::size_t sizes[] = {120, 511, 512, 513, 1024, 1025, 8704, 100000};
  asio::io_context io(1);
  asio::thread_pool blocking(2);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::co_spawn(io, accept_all(acceptor, blocking, {}), asio::detached);
  std::thread loop([&io] { io.run(); });
  uint16_t port = acceptor.local_endpoint().port();
  for (std::size_t size : sizes) {
    Client client(port);
    ASSERT_TRUE(client.connected);
    // A lost byte shows as a missing answer rather than a wait for ever.
    timeval deadline{10, 0};
    ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    // Two lines at once, one alone, then one without a line feed before the end of stream.
    client.send(padded_health_line("a", size - 3) + "\n" + padded_health_line("b", size - 3) +
                "\n");
    EXPECT_EQ(request_id_of(client.read_line()), "a") << size;
    EXPECT_EQ(request_id_of(client.read_line()), "b") << size;
    client.send(padded_health_line("c", size - 3) + "\n");
    EXPECT_EQ(request_id_of(client.read_line()), "c") << size;
    client.send(padded_health_line("d", size - 3));
    ::shutdown(client.fd, SHUT_WR);
    EXPECT_EQ(request_id_of(client.read_line()), "d") << size;
    EXPECT_EQ(client.read_line(), "") << size;
  }
  io.stop();
  loop.join();
}

// Connections served on a thread of their own with `settings`, until destroyed.
struct Served {
  explicit Served(ConnectionSettings settings)
      : acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    asio::co_spawn(io, accept_all(acceptor, blocking, settings), asio::detached);
    loop = std::thread([this] { io.run(); });
  }
  ~Served() {
    io.stop();
    loop.join();
  }
  uint16_t port() const { return acceptor.local_endpoint().port(); }

  asio::io_context io{1};
  asio::thread_pool blocking{2};
  tcp::acceptor acceptor;
  std::thread loop;
};

// "127.0.0.1:{port}" of the client end of `client`, as the service logs its peer.
std::string client_peer_text(const Client& client) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(client.fd, reinterpret_cast<sockaddr*>(&address), &length);
  return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

TEST(Connection, ASilentPeerWithAnUnfinishedLineGivesItsRoomBack) {
  constexpr std::size_t KIB = 1024;
  LineBudget budget(1024 * KIB);
  ConnectionSettings settings;
  settings.line_budget = &budget;
  settings.line_stall_limit = std::chrono::milliseconds(50);
  testing::internal::CaptureStderr();
  std::string logged;
  {
    Served served(settings);
    Client idle(served.port());
    Client silent(served.port());
    ASSERT_TRUE(silent.connected);
    // Most of the budget is held by a line whose peer then says nothing more.
    std::string held_line = padded_health_line("silent", 900 * KIB);
    silent.send(std::string_view(held_line).substr(0, 500 * KIB));
    while (budget.used() < 512 * KIB) std::this_thread::yield();

    // A whole long line that does not fit beside it is answered once the silent one is gone.
    Client waiter(served.port());
    waiter.send(padded_health_line("waiter", 600 * KIB) + "\n");
    EXPECT_EQ(request_id_of(waiter.read_line()), "waiter");
    EXPECT_EQ(silent.read_line(), "");  // closed without an answer
    // A connection with nothing pending is not ended, however long it is idle.
    idle.send(padded_health_line("idle", 100) + "\n");
    EXPECT_EQ(request_id_of(idle.read_line()), "idle");
    logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "connection error from " + client_peer_text(silent) +
                          ": unfinished line stalled\n");
  }
}

TEST(Connection, ShortLinesHeldByManyPeersCountAgainstTheBudget) {
  constexpr std::size_t KIB = 1024;
  // Eight unfinished lines of 40 KiB each hold a 64 KiB buffer: the whole budget.
  constexpr int HOLDERS = 8;
  LineBudget budget(HOLDERS * 64 * KIB);
  ConnectionSettings settings;
  settings.line_budget = &budget;
  Served served(settings);
  std::vector<std::unique_ptr<Client>> holders;
  std::vector<std::string> lines;
  for (int i = 0; i < HOLDERS; ++i) {
    holders.push_back(std::make_unique<Client>(served.port()));
    lines.push_back(padded_health_line("held" + std::to_string(i), 50 * KIB));
    holders.back()->send(std::string_view(lines.back()).substr(0, 40 * KIB));
  }
  while (budget.used() < HOLDERS * 64 * KIB) std::this_thread::yield();

  // Another peer's short line waits for room, and is answered once a holder's line is done.
  Client waiter(served.port());
  waiter.send(padded_health_line("waiter", 100) + "\n");
  while (budget.waiting() == 0 && !waiter.has_answer()) std::this_thread::yield();
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(waiter.has_answer());
  holders[0]->send(std::string_view(lines[0]).substr(40 * KIB));
  holders[0]->send("\n");
  EXPECT_EQ(request_id_of(holders[0]->read_line()), "held0");
  EXPECT_EQ(request_id_of(waiter.read_line()), "waiter");
}

TEST(Connection, AnAnswerWaitsUntilItsBytesFitTheBudgetAndIsWrittenWhole) {
  constexpr std::size_t KIB = 1024;
  // A skeleton answer of 300 to 500 KiB.
  test_support::TempTree tree;
  std::string source = "public class Big {\n";
  for (int i = 0; i < 5000; ++i) {
    source += "  public void method" + std::to_string(i) + "() {\n  }\n";
  }
  tree.write("Big.java", source + "}\n");
  std::string map_line = R"({"version":"v0","request_id":"map","trace_id":"t","source":"s",)"
                         R"("target":"t","action":"repo.map","payload":{"path":")" +
                         tree.path() + "\"}}";
  auto decoded = answer_or_defer(map_line);
  ASSERT_TRUE(std::holds_alternative<RequestEnvelope>(decoded));
  std::string expected = answer_request(std::get<RequestEnvelope>(std::move(decoded)));
  ASSERT_GT(expected.size(), 300 * KIB) << expected;
  ASSERT_LT(expected.size(), 500 * KIB);

  // Long lines may hold 1120 KiB of it together.
  LineBudget budget(1280 * KIB);
  ConnectionSettings settings;
  settings.line_budget = &budget;
  Served served(settings);
  // An unfinished line holds a buffer of 1 MiB.
  Client holder(served.port());
  std::string held_line = padded_health_line("held", 900 * KIB);
  holder.send(std::string_view(held_line).substr(0, 700 * KIB));
  while (budget.used() < 1024 * KIB) std::this_thread::yield();

  // The answer does not fit beside it: the connection waits with it.
  Client mapper(served.port());
  mapper.send(map_line + "\n");
  while (budget.waiting() == 0 && !mapper.has_answer()) std::this_thread::yield();
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(mapper.has_answer());

  // Meanwhile no other request's work starts: a patch waits for its turn.
  Client patcher(served.port());
  patcher.send(R"({"version":"v0","request_id":"patch","trace_id":"t","source":"s",)"
               R"("target":"t","action":"patch.apply","payload":{"target":")" +
               tree.path("Missing.java") +
               R"(","search_replace_blocks":[{"search":"a","replace":"b"}]}})"
               "\n");
  while (budget.waiting() < 2 && !patcher.has_answer()) std::this_thread::yield();
  EXPECT_EQ(budget.waiting(), 2u);
  EXPECT_FALSE(patcher.has_answer());

  holder.send(std::string_view(held_line).substr(700 * KIB));
  holder.send("\n");
  EXPECT_EQ(request_id_of(holder.read_line()), "held");
  EXPECT_EQ(mapper.read_line(), expected);
  EXPECT_EQ(request_id_of(patcher.read_line()), "patch");
}

// A map of many files goes out in many pieces, several to a write; with small socket
// buffers on both ends the writes stop part way through pieces, and the reader still gets
// the line whole.
TEST(Connection, AMapOfManyFilesReachesASlowReaderWhole) {
  test_support::TempTree tree;
  for (int f = 0; f < 300; ++f) {
    const std::string name = std::to_string(f);
    std::string source = "public class C";
    source.append(name).append(" {\n");
    for (int m = 0; m < 12; ++m) {
      source.append("  public void run").append(std::to_string(m)).append("() {\n  }\n");
    }
    std::string path = "p";
    path.append(std::to_string(f % 7)).append("/C").append(name).append(".java");
    tree.write(path, source + "}\n");
  }
  std::string map_line = R"({"version":"v0","request_id":"map","trace_id":"t","source":"s",)"
                         R"("target":"t","action":"repo.map","payload":{"path":")" +
                         tree.path() + "\"}}";
  auto decoded = answer_or_defer(map_line);
  ASSERT_TRUE(std::holds_alternative<RequestEnvelope>(decoded));
  std::string expected = answer_request(std::get<RequestEnvelope>(std::move(decoded)));
  ASSERT_GT(expected.size(), 200u * 1024) << "many writes' worth";

  asio::io_context io(1);
  asio::thread_pool blocking(1);
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  int client = connect_small_reader(acceptor.local_endpoint().port());
  ASSERT_GE(client, 0);
  tcp::socket accepted = acceptor.accept();
  accepted.set_option(asio::socket_base::send_buffer_size(4096));
  tcp::endpoint peer = accepted.remote_endpoint();
  asio::co_spawn(io, handle_connection(std::move(accepted), peer, blocking, ConnectionSettings{}),
                 asio::detached);
  std::thread loop([&io] { io.run(); });

  std::string request = map_line + "\n";
  EXPECT_EQ(::send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char chunk[1000];
  while (answer.find('\n') == std::string::npos) {
    ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(client);
  loop.join();
  EXPECT_EQ(answer, expected + "\n");
}

}  // namespace
}  // namespace adapter
