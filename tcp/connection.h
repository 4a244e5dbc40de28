// One connection of the line protocol: newline-delimited JSON envelopes in and out, or one
// HTTP GET answered and closed.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "tcp/line_budget.h"

namespace adapter {

// The failure text of a write that makes no progress.
inline constexpr std::string_view WRITE_ZERO_TEXT = "write zero";

// The failure text of a peer that sends nothing more of a line it has begun.
inline constexpr std::string_view LINE_STALL_TEXT = "unfinished line stalled";

// How long a peer may send nothing while a line of its is unfinished (and holds memory).
inline constexpr std::chrono::milliseconds LINE_STALL_LIMIT = std::chrono::seconds(30);

// Sets the line stall limit in milliseconds (a decimal number); meant for tests.
inline constexpr const char* LINE_STALL_VARIABLE = "VORN_LINE_STALL_MS";

struct ConnectionSettings {
  // A write that makes no progress for this long ends the connection with WRITE_ZERO_TEXT.
  std::chrono::milliseconds write_stall_limit = std::chrono::seconds(60);
  // An unfinished line that gets no byte for this long ends the connection with
  // LINE_STALL_TEXT, giving back the room it held.
  std::chrono::milliseconds line_stall_limit = LINE_STALL_LIMIT;
  // Pays for what the connection holds: its line buffer, what a long line's request holds
  // while it is answered, and its answers waiting to be written. Null: unbounded.
  LineBudget* line_budget = nullptr;
};

// LINE_STALL_VARIABLE's value when it is a positive decimal number, else LINE_STALL_LIMIT.
std::chrono::milliseconds line_stall_limit_from_environment();

// Serves `socket` until the peer ends the stream, a GET or cross-site line was answered, or
// a transport failure; then shuts the sending side down and closes. A peer that is not on a
// loopback address is closed at once, logged as NOT_LOOPBACK_PEER_TEXT. A failure is logged as
// "connection error from {peer}: {text}" on standard error. Requests whose action may block,
// and envelope lines of LONG_LINE_BYTES or more (decoded there as well), are answered on
// `blocking`; everything else runs on the socket's own executor. Never throws.
asio::awaitable<void> handle_connection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                        asio::thread_pool& blocking,
                                        ConnectionSettings settings = {});

// "ip:port", an IPv6 address in square brackets.
std::string peer_text(const asio::ip::tcp::endpoint& peer);

}  // namespace adapter
