// The connection loop. Lines are taken from a LineBuffer that owns memory only while bytes
// are pending: an idle connection waits with a read into a small landing area and no line
// buffer, then takes what else is there without blocking. What the buffer holds, what a long
// line's request holds while it is answered, and the answers waiting to be written are paid
// from the process-wide line budget first; while they do not fit, the connection reads and
// writes nothing. A line that is under way and gets no byte for the line stall limit ends the
// connection, so a silent peer cannot keep its room for ever. Answers of lines that are
// already buffered are collected and written together; they are always flushed before the loop
// waits for more input or hands a request (or a long line) to the blocking pool, so no answer waits
// behind a slow one. While a write cannot finish (a peer that does not read) nothing more is read,
// and a write that makes no progress for the stall limit ends the connection.
#include "tcp/connection.h"

#include <array>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/engine.h"
#include "service/request.h"
#include "tcp/allocator.h"
#include "tcp/blocking_work.h"
#include "tcp/http.h"
#include "tcp/line_budget.h"
#include "tcp/line_reader.h"
#include "tcp/loopback.h"

namespace adapter {

namespace {

using asio::ip::tcp;

// Collected answers are written out once they reach this size even if more lines are ready.
constexpr std::size_t FLUSH_BYTES = 64 * 1024;

// What a connection waiting for its next line holds to read into: a small request fits, and
// ten thousand idle connections hold 5 MiB.
constexpr std::size_t LANDING_BYTES = 512;

// A transport failure: the text of the log line. Empty means none.
using Failure = std::string;

void append_line(std::string& out, std::string answer) {
  if (out.empty()) {
    out = std::move(answer);
  } else {
    out += answer;
  }
  out += '\n';
}

// The connection's socket and the watch on its writes. A write that makes no progress for
// the stall limit ends the connection: a peer that stops reading must not pin its answers
// in memory for ever. The watch's timer handler may run after the wait it watched has ended,
// even after the connection has ended, so it acts only through a shared record that names
// the wait being watched.
class Wire {
 public:
  Wire(tcp::socket& socket, const ConnectionSettings& settings)
      : socket_(socket),
        stall_timer_(socket.get_executor()),
        write_stall_limit_(settings.write_stall_limit),
        line_stall_limit_(settings.line_stall_limit),
        watched_(std::make_shared<Watched>(Watched{&socket})) {}
  ~Wire() {
    watched_->socket = nullptr;
    stall_timer_.cancel();
  }
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;

  tcp::socket& socket() { return socket_; }
  // Where the first bytes after an idle wait land, before the line buffer exists.
  std::span<char> landing() { return landing_; }

  // Waits until the socket can take more bytes; "write zero" when it cannot within the
  // write stall limit.
  asio::awaitable<Failure> wait_writable() {
    return wait_within(tcp::socket::wait_write, write_stall_limit_, WRITE_ZERO_TEXT);
  }

  // Waits until the peer has sent more of an unfinished line; LINE_STALL_TEXT when it has
  // not within the line stall limit.
  asio::awaitable<Failure> wait_readable() {
    return wait_within(tcp::socket::wait_read, line_stall_limit_, LINE_STALL_TEXT);
  }

 private:
  // Waits until the socket is ready for `type`; `stall_text` when it is not within `limit`.
  asio::awaitable<Failure> wait_within(tcp::socket::wait_type type,
                                       std::chrono::milliseconds limit,
                                       std::string_view stall_text) {
    uint64_t wait = ++watched_->wait;
    watched_->stalled = false;
    stall_timer_.expires_after(limit);
    stall_timer_.async_wait([watched = watched_, wait](std::error_code ec) {
      if (ec || !watched->socket || watched->wait != wait) return;
      watched->stalled = true;
      std::error_code ignored;
      watched->socket->cancel(ignored);
    });
    std::error_code ec;
    co_await socket_.async_wait(type, asio::redirect_error(asio::use_awaitable, ec));
    ++watched_->wait;
    stall_timer_.cancel();
    if (watched_->stalled) co_return std::string(stall_text);
    if (ec) co_return ec.message();
    co_return Failure();
  }

  struct Watched {
    tcp::socket* socket = nullptr;  // null once the connection has ended
    uint64_t wait = 0;              // which wait the running timer watches
    bool stalled = false;
  };

  tcp::socket& socket_;
  asio::steady_timer stall_timer_;
  std::chrono::milliseconds write_stall_limit_;
  std::chrono::milliseconds line_stall_limit_;
  std::shared_ptr<Watched> watched_;
  std::array<char, LANDING_BYTES> landing_;
};

// Writes `pieces` one after the other, several at a time; a write that would block waits
// until the socket is writable.
asio::awaitable<Failure> write_pieces(Wire& wire, std::span<const std::string> pieces) {
  constexpr std::size_t MOST_BUFFERS = 64;  // what one gathered write takes at most
  std::array<asio::const_buffer, MOST_BUFFERS> buffers;
  std::size_t next = 0;     // the first piece not wholly written
  std::size_t written = 0;  // bytes of it written
  for (;;) {
    while (next < pieces.size() && written >= pieces[next].size()) {
      written -= pieces[next].size();
      ++next;
    }
    if (next == pieces.size()) co_return Failure();
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < MOST_BUFFERS; ++i) {
      std::size_t skip = i == next ? written : 0;
      buffers[count++] = asio::buffer(pieces[i].data() + skip, pieces[i].size() - skip);
    }
    std::error_code ec;
    std::size_t n = wire.socket().write_some(std::span(buffers.data(), count), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      Failure failure = co_await wire.wait_writable();
      if (!failure.empty()) co_return failure;
      continue;
    }
    if (ec) co_return ec.message();
    if (n == 0) co_return std::string(WRITE_ZERO_TEXT);
    written += n;
  }
}

// Writes the collected answers and empties `out`, also when the write fails. The storage
// is given back: a connection that waits for its next line keeps no buffer.
asio::awaitable<Failure> flush(Wire& wire, std::string& out) {
  Failure failure;
  if (!out.empty()) failure = co_await write_pieces(wire, std::span(&out, 1));
  std::string().swap(out);
  co_return failure;
}

// True when `share` pays for holding `bytes` in all, having asked for more if it needed to
// and it could be granted at once. Never gives back: the next fill does.
bool paid_now(LineShare& share, std::size_t bytes) {
  return share.pays_for(bytes) || share.request(bytes, nullptr);
}

// Waits until `share` pays for holding `bytes` in all, `ahead` of other waiting shares when
// set (LineShare::request); the connection reads and writes nothing meanwhile. Call it when
// paid_now(share, bytes) is false.
template <typename Token>
auto async_pay_for(LineShare& share, std::size_t bytes, bool ahead, Token&& token) {
  return asio::async_initiate<Token, void()>(
      [&share, bytes, ahead](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [executor, waiting] {
          asio::post(executor, [waiting] { std::move (*waiting)(); });
        };
        if (share.request(bytes, resume, ahead)) resume();
      },
      token);
}

// Waits for the peer's next bytes while nothing is pending, reading them into the wire's
// landing area rather than waiting for readability: a read left pending keeps the socket's
// registration with the reactor as it is, where every wait for readability changes it (an
// epoll_ctl call per request). Then moves them into `in`, growing it once `share` pays for
// it, and takes what else the peer has sent without waiting. Sets `at_end` at end of
// stream. REQUIRES: in.empty().
asio::awaitable<Failure> fill_empty(Wire& wire, LineBuffer& in, LineShare& share, bool& at_end) {
  std::error_code ec;
  std::span<char> landing = wire.landing();
  std::size_t landed = co_await wire.socket().async_read_some(
      asio::buffer(landing.data(), landing.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) {
    at_end = true;
    co_return Failure();
  }
  if (ec) co_return ec.message();
  std::size_t planned = in.planned_capacity();
  if (!paid_now(share, planned)) {
    // Whole short lines and nothing after them: room that comes back as soon as they are
    // answered.
    bool whole = landed < landing.size() && landing[landed - 1] == '\n';
    co_await async_pay_for(share, planned, whole, asio::use_awaitable);
  }
  std::span<char> space = in.prepare();
  std::memcpy(space.data(), landing.data(), landed);
  std::size_t n = landed;
  if (landed == landing.size()) {
    n += wire.socket().read_some(asio::buffer(space.data() + n, space.size() - n), ec);
  }
  in.commit(n);
  if (ec == asio::error::eof) {
    at_end = true;
  } else if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    co_return ec.message();
  }
  co_return Failure();
}

// Reads what the peer has sent into `in`, waiting for it first; growing the buffer waits
// for `share` to pay for it. Sets `at_end` at end of stream.
asio::awaitable<Failure> fill(Wire& wire, LineBuffer& in, LineShare& share, bool& at_end) {
  in.release_if_empty();
  // Storage only shrinks after it was paid for, so this gives back and never waits.
  if (!share.covers(in.capacity())) (void)share.request(in.capacity(), nullptr);
  if (in.empty()) co_return co_await fill_empty(wire, in, share, at_end);
  for (;;) {
    Failure failure = co_await wire.wait_readable();
    if (!failure.empty()) co_return failure;
    std::size_t planned = in.planned_capacity();
    if (!paid_now(share, planned)) {
      co_await async_pay_for(share, planned, false, asio::use_awaitable);
    }
    std::error_code ec;
    std::span<char> space = in.prepare();
    std::size_t n = wire.socket().read_some(asio::buffer(space.data(), space.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec == asio::error::eof) {
      at_end = true;
      co_return Failure();
    }
    if (ec) co_return ec.message();
    in.commit(n);
    co_return Failure();
  }
}

// Reads and drops the header lines after a GET request line, up to a blank line or the end
// of the stream; clears `allowed` when a header forbids an answer (header_allows_answer).
asio::awaitable<Failure> skip_headers(Wire& wire, LineBuffer& in, LineShare& share, bool& at_end,
                                      std::string& out, bool& allowed) {
  for (;;) {
    NextLine next = in.next(at_end);
    switch (next.status) {
      case LineStatus::line:
        if (classify_line(next.line) == LineKind::blank) co_return Failure();
        if (!header_allows_answer(next.line)) allowed = false;
        break;
      case LineStatus::end:
        co_return Failure();
      case LineStatus::invalid_utf8:
        co_return std::string(engine::INVALID_UTF8_TEXT);
      case LineStatus::too_long:
        co_return std::string(LINE_TOO_LONG_TEXT);
      case LineStatus::need_more: {
        Failure failure = co_await flush(wire, out);
        if (failure.empty()) failure = co_await fill(wire, in, share, at_end);
        if (!failure.empty()) co_return failure;
        break;
      }
    }
  }
}

// Patch turns of every connection.
TurnQueue& patch_turns() {
  static TurnQueue turns;
  return turns;
}

// Answers `work` on the blocking pool and completes on the caller's own executor with
// (exception, answer). Built from plain function objects rather than a coroutine lambda:
// the lambda's captures would live outside the coroutine frame.
template <typename Token>
auto async_answer(asio::thread_pool& blocking, BlockingWork work, Token&& token) {
  return asio::async_initiate<Token, void(std::exception_ptr, AnswerLine)>(
      [&blocking](auto handler, BlockingWork work) {
        auto home = asio::get_associated_executor(handler);
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        answer_on_pool(blocking, patch_turns(), std::move(work),
                       [home, waiting](std::exception_ptr failure, AnswerLine answer) {
                         asio::dispatch(home,
                                        [waiting, failure, answer = std::move(answer)]() mutable {
                                          std::move (*waiting)(failure, std::move(answer));
                                        });
                       });
      },
      token, std::move(work));
}

// What the connection holds once a line has been answered: its line buffer (given up first
// when nothing is pending), the answers collected in `out` and `more` bytes of an answer
// still to be added to them.
std::size_t holdings(LineBuffer& in, const std::string& out, std::size_t more = 0) {
  in.release_if_empty();
  return in.capacity() + out.capacity() + more;
}

// How the line loop ended.
struct Ending {
  Failure failure;      // empty for a normal end
  bool silent = false;  // processing failed internally: close without a log line
};

asio::awaitable<Ending> serve_lines(Wire& wire, asio::thread_pool& blocking, LineBudget* budget,
                                    std::string& out) {
  LineShare share(budget);
  LineBuffer in;
  bool at_end = false;
  for (;;) {
    NextLine next = in.next(at_end);
    switch (next.status) {
      case LineStatus::end:
        co_return Ending{};
      case LineStatus::invalid_utf8:
        co_return Ending{std::string(engine::INVALID_UTF8_TEXT)};
      case LineStatus::too_long:
        co_return Ending{std::string(LINE_TOO_LONG_TEXT)};
      case LineStatus::need_more: {
        Failure failure = co_await flush(wire, out);
        if (failure.empty()) failure = co_await fill(wire, in, share, at_end);
        if (!failure.empty()) co_return Ending{failure};
        continue;
      }
      case LineStatus::line:
        break;
    }
    switch (classify_line(next.line)) {
      case LineKind::blank:
        continue;
      case LineKind::get: {
        std::string target(request_target(next.line));
        bool allowed = true;
        Failure failure = co_await skip_headers(wire, in, share, at_end, out, allowed);
        if (!failure.empty()) co_return Ending{failure};
        out += http_response(allowed ? route_get(target) : forbidden_host_reply());
        co_return Ending{};
      }
      case LineKind::cross_site: {
        // A browser's request: answer the line, then stop before its body can be read.
        auto answer = answer_or_defer(next.line);
        if (auto* text = std::get_if<std::string>(&answer)) append_line(out, std::move(*text));
        co_return Ending{};
      }
      case LineKind::envelope:
        break;
    }
    BlockingWork work;
    work.share = &share;
    if (next.line.size() >= LONG_LINE_BYTES) {
      work.line = next.line;  // the buffer stays as it is until the answer is back
    } else {
      // Answers to lines that came together are collected in one buffer, made ready for
      // them at once when the budget allows.
      if (out.empty() && !in.empty() && paid_now(share, holdings(in, out) + FLUSH_BYTES)) {
        out.reserve(FLUSH_BYTES);
      }
      std::optional<RequestEnvelope> handed_on = answer_or_defer_into(next.line, out);
      if (!handed_on) {
        out += '\n';
        if (std::size_t held = holdings(in, out); !paid_now(share, held)) {
          co_await async_pay_for(share, held, false, asio::use_awaitable);
        }
        if (out.size() >= FLUSH_BYTES) {
          Failure failure = co_await flush(wire, out);
          if (!failure.empty()) co_return Ending{failure};
        }
        continue;
      }
      work.request = std::move(handed_on);
    }
    Failure failure = co_await flush(wire, out);
    if (!failure.empty()) co_return Ending{failure};
    bool long_line = !work.request;
    if (long_line) {
      std::size_t held = in.capacity() + DECODE_BYTES_PER_LINE_BYTE * work.line.size();
      if (!paid_now(share, held)) {
        co_await async_pay_for(share, held, false, asio::use_awaitable);
      }
    }
    AnswerLine deferred = co_await async_answer(blocking, std::move(work), asio::use_awaitable);
    // The request is gone; its answer is held until it has been written.
    std::size_t answer_size = answer_line_bytes(deferred);
    if (std::size_t held = holdings(in, out, answer_size + 1); !paid_now(share, held)) {
      co_await async_pay_for(share, held, false, asio::use_awaitable);
    }
    if (pieces_bytes(deferred.data) < FLUSH_BYTES) {
      append_line(out, joined_line(std::move(deferred)));
      continue;
    }
    // A large answer's data goes out from where it was written, and is freed once the whole
    // line has, on the engine's discard thread: a map's many pieces take a while to free.
    out = std::move(deferred.head);
    failure = co_await flush(wire, out);
    if (failure.empty()) failure = co_await write_pieces(wire, deferred.data);
    if (failure.empty()) {
      append_line(out, std::move(deferred.tail));
      failure = co_await flush(wire, out);
    }
    engine::discard_later(std::move(deferred.data));
    if (!failure.empty()) co_return Ending{failure};
  }
}

void log_failure(const tcp::endpoint& peer, const Failure& failure) {
  std::string line = "connection error from ";
  line += peer_text(peer);
  line += ": ";
  line += failure;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::chrono::milliseconds line_stall_limit_from_environment() {
  if (const char* value = std::getenv(LINE_STALL_VARIABLE)) {
    if (auto milliseconds = parse_byte_count(value)) {
      return std::chrono::milliseconds(*milliseconds);
    }
  }
  return LINE_STALL_LIMIT;
}

std::string peer_text(const asio::ip::tcp::endpoint& peer) {
  if (!peer.address().is_v6()) {
    return peer.address().to_string() + ":" + std::to_string(peer.port());
  }
  // The scope as its number: interface names depend on the machine.
  asio::ip::address_v6 address = peer.address().to_v6();
  unsigned long scope = address.scope_id();
  address.scope_id(0);
  std::string text = "[";
  text += address.to_string();
  if (scope != 0) text += '%' + std::to_string(scope);
  text += "]:";
  text += std::to_string(peer.port());
  return text;
}

asio::awaitable<void> handle_connection(tcp::socket socket, tcp::endpoint peer,
                                        asio::thread_pool& blocking, ConnectionSettings settings) {
  std::error_code ignored;
  if (!is_loopback_address(peer.address())) {
    socket.close(ignored);
    log_failure(peer, std::string(NOT_LOOPBACK_PEER_TEXT));
    co_return;
  }
  socket.set_option(tcp::no_delay(true), ignored);
  socket.non_blocking(true, ignored);
  std::string out;
  Ending ending;
  Wire wire(socket, settings);
  try {
    ending = co_await serve_lines(wire, blocking, settings.line_budget, out);
  } catch (...) {
    ending = Ending{"", true};
  }
  // Answers already produced go out before the connection ends, whatever ended it.
  if (!out.empty()) {
    Failure failure;
    try {
      failure = co_await flush(wire, out);
    } catch (...) {
    }
    if (ending.failure.empty() && !ending.silent) ending.failure = failure;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  if (!ending.failure.empty()) log_failure(peer, ending.failure);
  // What the connection held (answers a peer did not read, a long line) is free now.
  return_free_memory_soon(blocking);
}

}  // namespace adapter
