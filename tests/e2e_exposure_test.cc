// Who the service answers over TCP: only peers on its own machine's loopback, and GET
// requests only when their Host header names this machine or an address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const std::string HEALTH_BODY =
    R"({"protocol_version":"v0","service":"quorvelin-vorn-adapter","status":"ok","warmed_up":false})";
const std::string FORBIDDEN_BODY =
    R"({"error_code":"HTTP_FORBIDDEN","message":"host not allowed","status":"error"})";

std::string http(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(E2eExposure, GetIsAnsweredOnlyForHostsOfThisMachineOrAddresses) {
  harness::Service service;
  std::string port = std::to_string(service.port());
  const std::string ok = http(200, "OK", HEALTH_BODY);
  const std::string forbidden = http(403, "Forbidden", FORBIDDEN_BODY);
  const struct {
    std::string headers;
    const std::string& answer;
  } cases[] = {
      {"", ok},
      {"Accept: */*\r\n", ok},
      {"Host: localhost:" + port + "\r\n", ok},
      {"Host: LOCALHOST\r\n", ok},
      {"Host: app.localhost:" + port + "\r\n", ok},
      {"Host: 127.0.0.1:" + port + "\r\n", ok},
      {"Host: 127.3.2.1\r\n", ok},
      {"Host: [::1]:" + port + "\r\n", ok},
      {"Host: 192.0.2.7:" + port + "\r\n", ok},
      {"Host: [fd00::7]\r\n", ok},
      {"Host: evil.example\r\n", forbidden},
      {"Host: evil.example:" + port + "\r\n", forbidden},
      {"Accept: */*\r\nhost: localhost.evil.example\r\nX: y\r\n", forbidden},
      {"Host: localhost\r\nHost: evil.example\r\n", forbidden},
      {"Host:\r\n", forbidden},
  };
  for (const auto& c : cases) {
    for (const char* target : {"/health", "/methods"}) {
      harness::Connection connection(service.port());
      connection.send(std::string("GET ") + target + " HTTP/1.1\r\n" + c.headers + "\r\n");
      std::string answer = connection.read_all();
      if (&c.answer == &forbidden || std::string(target) == "/health") {
        EXPECT_EQ(answer, c.answer) << target << " " << c.headers;
      } else {
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << target << " " << c.headers;
      }
    }
  }
}

// A non-loopback IPv4 or (global, not link-local) IPv6 address of an interface that is up,
// or none.
std::optional<std::string> own_address(int family) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family ||
        (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
      continue;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
      if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) ||
          IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
        continue;
      }
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    }
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// Moves this process into a network namespace of its own, with its loopback up and the
// address `ip` on it as a second address, so that a connection from a non-loopback address
// can be made without touching the machine's own interfaces. Empty, or what failed.
// REQUIRES: root.
std::string enter_namespace_with_address(const char* ip) {
  if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return "socket failed";
  std::string failed;
  ifreq lo{};
  std::strcpy(lo.ifr_name, "lo");
  if (::ioctl(s, SIOCGIFFLAGS, &lo) != 0) failed = "lo flags";
  lo.ifr_flags |= IFF_UP;
  if (failed.empty() && ::ioctl(s, SIOCSIFFLAGS, &lo) != 0) failed = "lo up";
  ifreq alias{};
  std::strcpy(alias.ifr_name, "lo:1");
  auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  address->sin_family = AF_INET;
  ::inet_pton(AF_INET, ip, &address->sin_addr);
  if (failed.empty() && ::ioctl(s, SIOCSIFADDR, &alias) != 0) failed = "address";
  ::close(s);
  return failed.empty() ? failed : failed + ": " + std::strerror(errno);
}

// The client side of `fd` as the service logs a peer: "ip:port", IPv6 in brackets.
std::string local_text(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a->sin_port));
  }
  auto* a = reinterpret_cast<sockaddr_in6*>(&address);
  ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
  std::string out = "[";
  out += text;
  out += "]:";
  out += std::to_string(ntohs(a->sin6_port));
  return out;
}

// Sends a GET of /health on `connection` and reads until the service closes.
std::string get_health(harness::Connection& connection) {
  connection.send("GET /health HTTP/1.1\r\n\r\n");
  return connection.read_all();
}

TEST(E2eExposure, PeersOffTheLoopbackAreRefusedAtOnce) {
  std::optional<std::string> own_v4 = own_address(AF_INET);
  if (!own_v4) {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "no non-loopback address here, and making one in a namespace needs root";
    }
    constexpr const char* NAMESPACE_ADDRESS = "192.0.2.1";  // a documentation address
    std::string failed = enter_namespace_with_address(NAMESPACE_ADDRESS);
    ASSERT_EQ(failed, "");
    own_v4 = NAMESPACE_ADDRESS;
  }
  std::optional<std::string> own_v6 = own_address(AF_INET6);
  const std::string ok = http(200, "OK", HEALTH_BODY);
  struct Case {
    std::string bind;  // the host part of VORN_ADAPTER_ADDR
    std::string connect;
    bool served;
  };
  std::vector<Case> cases = {
      {"0.0.0.0", "127.0.0.1", true}, {"0.0.0.0", "127.0.0.2", true}, {"0.0.0.0", *own_v4, false},
      {"[::]", "::1", true},          {"[::]", "127.0.0.1", true},  // seen as ::ffff:127.0.0.1
      {"[::]", *own_v4, false},                                     // seen as ::ffff:{own_v4}
  };
  if (own_v6) cases.push_back({"[::]", *own_v6, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind + " <- " + c.connect);
    uint16_t port = harness::free_port();
    harness::Service service({{"VORN_ADAPTER_ADDR", c.bind + ":" + std::to_string(port)}});
    std::optional<harness::Connection> connection;
    ASSERT_NO_THROW(connection.emplace(c.connect, port));
    std::string peer = local_text(connection->fd());
    if (c.bind == "[::]" && peer.front() != '[') {  // an IPv4 peer of a dual-stack listener
      std::size_t colon = peer.rfind(':');
      peer = "[::ffff:" + peer.substr(0, colon) + "]" + peer.substr(colon);
    }
    std::string answer = get_health(*connection);
    connection.reset();
    if (c.served) {
      EXPECT_EQ(answer, ok);
      continue;
    }
    EXPECT_EQ(answer, "");
    EXPECT_EQ(service.stderr_line_starting("connection error from "),
              "connection error from " + peer + ": refused: not a loopback peer");
    // The listener goes on serving its own machine.
    std::optional<harness::Connection> local;
    ASSERT_NO_THROW(local.emplace(c.bind == "[::]" ? "::1" : "127.0.0.1", port));
    EXPECT_EQ(get_health(*local), ok);
  }
}

}  // namespace
