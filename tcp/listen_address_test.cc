/*
 * Tests the path from listen text to bound socket in three stages: parsing, resolving and binding.
 * Parse results are flattened into one string, so that a table can compare endpoints, hosts and
 * errors alike. The later tests use the real resolver and real loopback sockets.
 */
#include "tcp/listen_address.h"

#include <gtest/gtest.h>

#include "tcp/connection.h"

namespace adapter {
namespace {

// "endpoint {ip:port}", "host {host} {port}" or "error {text}".
std::string parsed_text(std::string_view text) {
  auto parsed = parse_listen_address(text);
  if (!parsed) return "error " + parsed.error().text;
  if (auto* endpoint = std::get_if<asio::ip::tcp::endpoint>(&*parsed)) {
    std::string shown = "endpoint " + peer_text(*endpoint);
    // Adds the stored scope number to the address text, so a row checks the number itself; zero
    // means no scope.
    if (endpoint->address().is_v6() && endpoint->address().to_v6().scope_id() != 0) {
      shown += " scope " + std::to_string(endpoint->address().to_v6().scope_id());
    }
    return shown;
  }
  const HostPort& host = std::get<HostPort>(*parsed);
  // The quotes make an empty host or a leading blank visible in the comparison.
  return "host '" + host.host + "' " + std::to_string(host.port);
}

TEST(ListenAddress, DefaultAddressIsLoopback) {
  EXPECT_EQ(DEFAULT_LISTEN_ADDR, "127.0.0.1:8787");
}

// The rows cover the fallback from one reading to the next. "[::1]:+80" is no literal because of
// the sign, and the brackets then keep its host from parsing as IPv6, so it stays a host.
TEST(ListenAddress, ParsesAddressTexts) {
  static const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"127.0.0.1:8787", "endpoint 127.0.0.1:8787"},
      {"0.0.0.0:0", "endpoint 0.0.0.0:0"},
      {"127.0.0.1:00080", "endpoint 127.0.0.1:80"},
      {"[::1]:80", "endpoint [::1]:80"},
      {"[fe80::1%2]:80", "endpoint [fe80::1%2]:80 scope 2"},
      {"::1:80", "endpoint [::1]:80"},
      {"127.0.0.1:+80", "endpoint 127.0.0.1:80"},
      {"localhost:8080", "host 'localhost' 8080"},
      {" 127.0.0.1:8787", "host ' 127.0.0.1' 8787"},
      {":8080", "host '' 8080"},
      {"[::1]:+80", "host '[::1]' 80"},
      {"a:b:9", "host 'a:b' 9"},
      {"", "error invalid socket address"},
      {"localhost", "error invalid socket address"},
      {"127.0.0.1", "error invalid socket address"},
      {"127.0.0.1:99999", "error invalid port value"},
      {"127.0.0.1:65536", "error invalid port value"},
      {"127.0.0.1:", "error invalid port value"},
      {"127.0.0.1:-1", "error invalid port value"},
      {"127.0.0.1:8787 ", "error invalid port value"},
      {"localhost:+", "error invalid port value"},
      {"[::1]", "error invalid port value"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed_text(c.text), c.expected) << c.text;
  }
}

TEST(ListenAddress, ResolvesHostNames) {
  auto endpoints = resolve_listen_address("localhost:4321");
  ASSERT_TRUE(endpoints.has_value()) << endpoints.error().text;
  ASSERT_FALSE(endpoints->empty());
  // localhost may give an IPv4 address, an IPv6 address or both, so the check is for loopback and
  // not for one exact address.
  for (const auto& endpoint : *endpoints) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << peer_text(endpoint);
    EXPECT_EQ(endpoint.port(), 4321);
  }
  // The .invalid domain is reserved and never registered. The failure text is the system's own, so
  // the test asks only that there is one.
  auto missing = resolve_listen_address("no-such-host.invalid:80");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().text.empty());
}

TEST(ListenAddress, BindFailures) {
  asio::io_context io;
  auto none = bind_listener(io, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "could not resolve to any address");

  // Port 0 lets the system pick a free port, which local_endpoint() then tells. `first` must stay
  // open, as it is what keeps that port taken below.
  auto first = bind_listener(io, {{asio::ip::make_address("127.0.0.1"), 0}});
  ASSERT_TRUE(first.has_value()) << first.error().text;
  asio::ip::tcp::endpoint taken = first->local_endpoint();
  auto second = bind_listener(io, {taken});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "Address already in use");
  // The first address that binds wins; the failure of an earlier one is forgotten.
  auto fallback = bind_listener(io, {taken, {asio::ip::make_address("127.0.0.1"), 0}});
  ASSERT_TRUE(fallback.has_value()) << fallback.error().text;
  // A different port shows that the second endpoint was bound, not the taken one.
  EXPECT_NE(fallback->local_endpoint().port(), taken.port());
}

}  // namespace
}  // namespace adapter
