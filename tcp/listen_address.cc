/*
 * Turns the configured listen text into a listening, non-blocking socket. The text is tried as a
 * literal socket address first and otherwise split at its last colon; a host that is no IP address
 * goes to the system resolver. The endpoints that come out are tried in order until one listens.
 * The small parsers report failure as an empty optional, and parse_listen_address turns that into
 * an error text.
 */
#include "tcp/listen_address.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>


namespace adapter {

namespace {

using asio::ip::tcp;

// Decimal digits only (leading zeros allowed), at most 65535.
std::optional<uint16_t> parse_decimal_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so the next step computes at most 65535 * 10 + 9 = 655359 and
    // cannot overflow, however long the text is. "65536" fails on its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// A port after a host name: an optional '+' and decimal digits.
std::optional<uint16_t> parse_port_value(std::string_view text) {
  // One sign is dropped: "+80" gives 80, while "+" and "++80" fail in parse_decimal_port.
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_decimal_port(text);
}

// An IPv6 address, optionally with a numeric "%scope" suffix.
std::optional<asio::ip::address_v6> parse_v6(std::string_view text, bool allow_scope) {
  std::string_view scope;
  if (size_t percent = text.find('%'); percent != std::string_view::npos) {
    if (!allow_scope) return std::nullopt;
    scope = text.substr(percent + 1);
    text = text.substr(0, percent);
    // Ten digits at most keep strtoull within its range; the comparison then admits 4294967295 and
    // refuses 4294967296.
    if (scope.empty() || scope.find_first_not_of("0123456789") != std::string_view::npos ||
        scope.size() > 10 || std::strtoull(std::string(scope).c_str(), nullptr, 10) > 0xFFFFFFFFu) {
      return std::nullopt;
    }
  }
  std::error_code ec;
  asio::ip::address_v6 address = asio::ip::make_address_v6(std::string(text), ec);
  if (ec) return std::nullopt;
  if (!scope.empty()) {
    address.scope_id(
        static_cast<unsigned long>(std::strtoull(std::string(scope).c_str(), nullptr, 10)));
  }
  return address;
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<tcp::endpoint> parse_literal(std::string_view text) {
  if (text.starts_with('[')) {
    size_t close = text.find(']');
    // The size check must come before the index: in "[::1]" the bracket is the last character. In
    // "[::1]:80" it is at 4, so the address is the 3 characters from 1 and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    auto address = parse_v6(text.substr(1, close - 1), true);
    auto port = parse_decimal_port(text.substr(close + 2));
    if (!address || !port) return std::nullopt;
    return tcp::endpoint(*address, *port);
  }
  // The first colon, so "::1:80" leaves an empty address part, fails here and is split at its last
  // colon by parse_listen_address.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = parse_ipv4_literal(text.substr(0, colon));
  auto port = parse_decimal_port(text.substr(colon + 1));
  if (!address || !port) return std::nullopt;
  return tcp::endpoint(*address, *port);
}

// The system resolver's addresses for `host`, each with `port`.
engine::Result<std::vector<tcp::endpoint>> lookup_host(const std::string& host, uint16_t port) {
  addrinfo hints{};
  // Without a socket type the resolver may list one address several times, once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    if (status == EAI_SYSTEM) return engine::Error{engine::system_error_text(errno)};
    return engine::Error{::gai_strerror(status)};
  }
  // Frees the whole list on every way out, also when growing the vector throws.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  std::vector<tcp::endpoint> endpoints;
  for (addrinfo* info = found; info; info = info->ai_next) {
    if (info->ai_family != AF_INET && info->ai_family != AF_INET6) continue;
    tcp::endpoint endpoint;
    // The family check above limits the copy to an IPv4 or IPv6 socket address, which the endpoint
    // has room for. The port is set afterwards, because the lookup was given no service.
    std::memcpy(endpoint.data(), info->ai_addr, info->ai_addrlen);
    endpoint.port(port);
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

}  // namespace

std::optional<asio::ip::address_v4> parse_ipv4_literal(std::string_view text) {
  std::error_code ec;
  asio::ip::address_v4 address = asio::ip::make_address_v4(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

std::string listen_address_text() {
  const char* value = std::getenv("VORN_ADAPTER_ADDR");
  if (!value || !engine::is_valid_utf8(value)) return std::string(DEFAULT_LISTEN_ADDR);
  return value;
}

std::string listen_address_origin() {
  // These conditions must stay those of listen_address_text(), or the message would name the wrong
  // source.
  const char* value = std::getenv("VORN_ADAPTER_ADDR");
  if (!value) return "the default; VORN_ADAPTER_ADDR is unset";
  if (!engine::is_valid_utf8(value)) return "the default; VORN_ADAPTER_ADDR is not UTF-8";
  return "set by VORN_ADAPTER_ADDR";
}

engine::Result<ListenTarget> parse_listen_address(std::string_view text) {
  if (auto literal = parse_literal(text)) return ListenTarget(*literal);
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return engine::Error{"invalid socket address"};
  auto port = parse_port_value(text.substr(colon + 1));
  if (!port) return engine::Error{"invalid port value"};
  std::string_view host = text.substr(0, colon);
  // A bare IP address as the host is used without asking the resolver.
  if (auto v4 = parse_ipv4_literal(host)) return ListenTarget(tcp::endpoint(*v4, *port));
  // With scopes refused, "fe80::1%2:80" keeps its host as a name for the resolver.
  if (auto v6 = parse_v6(host, false)) return ListenTarget(tcp::endpoint(*v6, *port));
  return ListenTarget(HostPort{std::string(host), *port});
}

engine::Result<std::vector<tcp::endpoint>> resolve_listen_address(std::string_view text) {
  engine::Result<ListenTarget> parsed = parse_listen_address(text);
  if (!parsed) return parsed.error();
  if (auto* endpoint = std::get_if<tcp::endpoint>(&*parsed)) {
    return std::vector<tcp::endpoint>{*endpoint};
  }
  const HostPort& target = std::get<HostPort>(*parsed);
  // getaddrinfo reads a C string, so a NUL would cut the name short and look up a different host.
  if (target.host.find('\0') != std::string::npos) {
    return engine::Error{"host name contains a NUL byte"};
  }
  return lookup_host(target.host, target.port);
}

engine::Result<tcp::acceptor> bind_listener(asio::io_context& io,
                                            const std::vector<tcp::endpoint>& endpoints) {
  engine::Error last{"could not resolve to any address"};
  for (const tcp::endpoint& endpoint : endpoints) {
    // A new acceptor for each endpoint, since the protocol may differ; a failed one closes its
    // socket when it goes out of scope.
    tcp::acceptor acceptor(io);
    std::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    // Has to precede bind to have an effect on it. After a failure the remaining steps are
    // skipped, so ec keeps the first error.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(128, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (!ec) return acceptor;
    last = engine::Error{ec.message()};
  }
  return last;
}

}  // namespace adapter
