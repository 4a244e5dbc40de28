/*
 * Checks that a client which sends requests but never reads the answers is dropped by the write
 * stall limit and logged as "write zero". A second thread plays the client with blocking sends,
 * while the test thread runs the io_context until the connection coroutine ends. Standard error is
 * captured around that run, and the logged line is compared afterwards.
 */
#include "src/connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <string>
#include <thread>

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
  // Set before connect, because the receive window is negotiated in the TCP handshake.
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
  // Read before the socket is moved into the coroutine; the expected log text needs it later.
  tcp::endpoint peer = accepted.remote_endpoint();

  // Far more answers than the socket buffers hold; the client never reads one of them.
  std::thread sender([client] {
    std::string lines;
    // One line is 113 bytes, so 8000 of them make 904,000 bytes of requests.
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
  // Joined before the descriptor is closed, so the thread cannot send on a closed or reused
  // number.
  sender.join();
  ::close(client);

  EXPECT_TRUE(ended);
  EXPECT_EQ(logged, "connection error from " + peer_text(peer) + ": write zero\n");
}

}  // namespace
}  // namespace adapter
