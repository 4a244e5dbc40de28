// The listen address: the text of VORN_ADAPTER_ADDR, its socket addresses, the listener.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/engine.h"

namespace adapter {

inline constexpr std::string_view DEFAULT_LISTEN_ADDR = "127.0.0.1:8787";

// VORN_ADAPTER_ADDR exactly as set, or DEFAULT_LISTEN_ADDR when it is unset or not UTF-8.
std::string listen_address_text();

// Where listen_address_text() takes its text from, for messages: "set by VORN_ADAPTER_ADDR",
// or "the default; VORN_ADAPTER_ADDR is unset" (or "... is not UTF-8").
std::string listen_address_origin();

// The dotted-quad IPv4 address `text` spells, if it spells one.
std::optional<asio::ip::address_v4> parse_ipv4_literal(std::string_view text);

// A host name (or other non-literal host) and port still to be resolved.
struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// A socket address to bind as it is, or a host still to resolve.
using ListenTarget = std::variant<asio::ip::tcp::endpoint, HostPort>;

// How `text` is read: a literal "a.b.c.d:port" or "[v6]:port" socket address; else split at
// the last ':' into a host to resolve and a port. Fails with "invalid socket address" (no
// ':') or "invalid port value" (not a number 0..65535).
engine::Result<ListenTarget> parse_listen_address(std::string_view text);

// The socket addresses of `text`, in the resolver's order (possibly none). Blocks in the
// system resolver for host names; resolver failures carry the system's text.
engine::Result<std::vector<asio::ip::tcp::endpoint>> resolve_listen_address(std::string_view text);

// The first of `endpoints` that can be bound and listened on with a backlog of 128; else
// the last attempt's failure, or "could not resolve to any address" when `endpoints` is
// empty. The socket is given SO_REUSEADDR, unlike the system's default, so that a service
// restarted on the same port binds at once while connections of the process before it are
// still in TIME_WAIT; on Linux the option does not let two live listeners share a port.
engine::Result<asio::ip::tcp::acceptor> bind_listener(
    asio::io_context& io, const std::vector<asio::ip::tcp::endpoint>& endpoints);

}  // namespace adapter
