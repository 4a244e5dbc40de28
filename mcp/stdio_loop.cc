#include "mcp/stdio_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "json/json_writer.h"
#include "mcp/json_rpc.h"
#include "mcp/methods.h"
#include "service/line_buffer.h"

namespace mcp {

namespace {

// One request between its reading and its answer.
struct Call {
  std::string id;
  std::string progress_token;  // compact JSON text; empty when the client asked for none
  std::atomic<bool> cancelled{false};
  bool running = false;
  uint64_t progress = 0;  // notifications sent
};

// A message waiting for a worker, with the call of a request (null for any other message).
struct Queued {
  Incoming message;
  std::shared_ptr<Call> call;
};

// The messages read but not yet answered. Safe for one reader and any number of workers.
class MessageQueue {
 public:
  // Waits while the queue is full: MAX_QUEUED messages, or no room for `message` within
  // MAX_QUEUED_BYTES beside those waiting. False when the queue was abandoned.
  bool push(Queued queued) {
    const std::size_t bytes = held_bytes(queued.message);
    std::unique_lock lock(mutex_);
    not_full_.wait(lock,
                   [&] { return abandoned_ || queue_has_room(items_.size(), bytes_, bytes); });
    if (abandoned_) return false;
    items_.push_back(std::move(queued));
    bytes_ += bytes;
    not_empty_.notify_one();
    return true;
  }

  // The next message; none once the input has ended and all were taken, or at once when
  // the queue was abandoned.
  std::optional<Queued> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return abandoned_ || input_ended_ || !items_.empty(); });
    if (abandoned_ || items_.empty()) return std::nullopt;
    Queued queued = std::move(items_.front());
    items_.pop_front();
    bytes_ -= held_bytes(queued.message);
    not_full_.notify_one();
    return queued;
  }

  void end_input() {
    std::lock_guard lock(mutex_);
    input_ended_ = true;
    not_empty_.notify_all();
  }

  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    items_.clear();
    bytes_ = 0;
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  static std::size_t held_bytes(const Incoming& message) {
    return message.id.size() + message.method.size() + message.params.text.size() +
           message.answer.size();
  }

  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Queued> items_;
  std::size_t bytes_ = 0;
  bool input_ended_ = false;
  bool abandoned_ = false;
};


bool write_all(int fd, std::string_view text);

// The requests queued or running, and the output they are answered on: one mutex orders
// every write, so a request's progress notifications stop before its answer. Safe for any
// threads.
class Calls {
 public:
  explicit Calls(int output_fd) : output_fd_(output_fd) {}

  std::shared_ptr<Call> begin(std::string id, std::string progress_token) {
    auto call = std::make_shared<Call>();
    call->id = std::move(id);
    call->progress_token = std::move(progress_token);
    std::lock_guard lock(mutex_);
    calls_.emplace(call->id, call);
    return call;
  }

  // Cancels every request of `id`: a queued one is not run, a running one is stopped (its
  // language server ended) and its answer dropped.
  void cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto [first, last] = calls_.equal_range(id);
    for (auto it = first; it != last; ++it) it->second->cancelled = true;
  }

  // Marks `call` running; the first progress notification goes out now. False when it
  // was cancelled while queued.
  bool start(Call& call) {
    std::lock_guard lock(mutex_);
    if (call.cancelled) return false;
    call.running = true;
    send_progress(call);
    return !failed_;
  }

  // One more progress notification for each running call that asked for them.
  bool tick() {
    std::lock_guard lock(mutex_);
    for (auto& [id, call] : calls_) {
      if (call->running && !call->cancelled) send_progress(*call);
    }
    return !failed_;
  }

  // Ends `call` and writes its answer `line` unless it was cancelled. False once the
  // output can no longer be written.
  bool finish(const std::shared_ptr<Call>& call, const std::optional<std::string>& line) {
    std::lock_guard lock(mutex_);
    auto [first, last] = calls_.equal_range(call->id);
    for (auto it = first; it != last; ++it) {
      if (it->second == call) {
        calls_.erase(it);
        break;
      }
    }
    if (!call->cancelled && line) put(*line);
    return !failed_;
  }

  // Writes a line that answers no request of the client's (or one never begun).
  bool write(std::string_view line) {
    std::lock_guard lock(mutex_);
    put(line);
    return !failed_;
  }

 private:
  void send_progress(Call& call) {
    if (call.progress_token.empty()) return;
    std::string line = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\",\"params\":"
                       "{\"progressToken\":";
    line += call.progress_token;
    line += ",\"progress\":" + std::to_string(call.progress++);
    line += ",\"message\":\"working\"}}";
    put(line);
  }

  void put(std::string_view line) {
    if (failed_) return;
    std::string out(line);
    out.push_back('\n');
    failed_ = !write_all(output_fd_, out);
  }

  const int output_fd_;
  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<Call>> calls_;
  bool failed_ = false;
};

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

enum class Fill { more, end, stop };

// Reads what the input holds into `in`, waiting for it (or for `wake_fd`, which asks the
// reader to stop).
Fill fill(int input_fd, int wake_fd, adapter::LineBuffer& in) {
  for (;;) {
    pollfd fds[2] = {{input_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fill::end;
    }
    if (fds[1].revents != 0) return Fill::stop;
    std::span<char> space = in.prepare();
    ssize_t got = ::read(input_fd, space.data(), space.size());
    if (got > 0) {
      in.commit(static_cast<std::size_t>(got));
      return Fill::more;
    }
    if (got == 0) return Fill::end;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    std::fprintf(stderr, "vorn_mcp: reading the input failed: %s\n",
                 engine::system_error_text(errno).c_str());
    return Fill::end;
  }
}

// The id a "notifications/cancelled" names, as compact JSON text, or none.
std::optional<std::string> cancelled_id(const Incoming& message) {
  if (message.kind != Incoming::Kind::notification || message.method != "notifications/cancelled") {
    return std::nullopt;
  }
  std::optional<std::string_view> id = json::find_member(message.params.text, "requestId");
  if (!id) return std::nullopt;
  return json::write_compact(json::read_json(*id).value);
}

// The "_meta.progressToken" of a request's params, as compact JSON text, or "".
std::string progress_token(const Incoming& message) {
  std::optional<std::string_view> meta = json::find_member(message.params.text, "_meta");
  if (!meta || meta->empty() || meta->front() != '{') return "";
  std::optional<std::string_view> token = json::find_member(*meta, "progressToken");
  if (!token) return "";
  json::Value value = json::read_json(*token).value;
  return value.is_string() || value.is_number_integer() ? json::write_compact(value) : "";
}

}  // namespace

bool queue_has_room(std::size_t queued, std::size_t queued_bytes, std::size_t bytes) {
  if (queued == 0) return true;
  return queued < MAX_QUEUED && queued_bytes + bytes <= MAX_QUEUED_BYTES;
}

int serve_stdio(Session& session, int input_fd, int output_fd) {
  MessageQueue queue;
  Calls calls(output_fd);
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  // The client has gone: nothing more can be answered, and the reader stops.
  auto give_up = [&] {
    queue.abandon();
    if (wake[1] >= 0) {
      char byte = 1;
      (void)!::write(wake[1], &byte, 1);
    }
  };

  auto work = [&] {
    while (std::optional<Queued> queued = queue.pop()) {
      const Incoming* message = &queued->message;
      if (message->kind != Incoming::Kind::request) {
        if (message->kind == Incoming::Kind::invalid && !calls.write(message->answer)) {
          return give_up();
        }
        continue;
      }
      std::shared_ptr<Call> call = std::move(queued->call);
      std::optional<std::string> line;
      if (calls.start(*call)) {
        engine::CancelScope scope(call->cancelled);
        try {
          line = answer_message(session, *message);
        } catch (...) {
          line = error_line(message->id, INTERNAL_ERROR, "Internal error");
        }
      }
      if (!calls.finish(call, line)) return give_up();
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < MAX_IN_FLIGHT; ++i) workers.emplace_back(work);

  std::mutex ticker_mutex;
  std::condition_variable ticker_wake;
  bool ticker_stop = false;
  std::thread ticker([&] {
    std::unique_lock lock(ticker_mutex);
    while (!ticker_wake.wait_for(lock, PROGRESS_INTERVAL, [&] { return ticker_stop; })) {
      if (!calls.tick()) give_up();
    }
  });

  int status = 0;
  adapter::LineBuffer in;
  bool at_end = false;
  for (bool reading = true; reading;) {
    adapter::NextLine next = in.next(at_end);
    Incoming message;
    switch (next.status) {
      case adapter::LineStatus::end:
        reading = false;
        continue;
      case adapter::LineStatus::need_more: {
        Fill filled = fill(input_fd, wake[0], in);
        if (filled == Fill::end) at_end = true;
        if (filled == Fill::stop) reading = false;
        continue;
      }
      case adapter::LineStatus::invalid_utf8:
        message = invalid_message("null", PARSE_ERROR,
                                  "Parse error: " + std::string(engine::INVALID_UTF8_TEXT));
        break;
      case adapter::LineStatus::too_long:
        // The rest of that line cannot be told from the next message: stop reading.
        message = invalid_message("null", PARSE_ERROR,
                                  "Parse error: " + std::string(adapter::LINE_TOO_LONG_TEXT));
        std::fprintf(stderr, "vorn_mcp: a message exceeded %zu bytes\n", adapter::MAX_LINE_BYTES);
        status = 1;
        reading = false;
        break;
      case adapter::LineStatus::line:
        if (engine::trim_white_space(next.line).empty()) continue;
        message = read_message(next.line);
        break;
    }
    if (auto id = cancelled_id(message)) {
      calls.cancel(*id);
      continue;
    }
    if (message.kind == Incoming::Kind::notification) {
      if (auto line = notification_reply(session, message); line && !calls.write(*line)) {
        reading = false;
      }
      continue;
    }
    if (message.kind == Incoming::Kind::response) {
      take_response(session, message);
      continue;
    }
    std::shared_ptr<Call> call;
    if (message.kind == Incoming::Kind::request) {
      call = calls.begin(message.id, progress_token(message));
    }
    if (!queue.push(Queued{std::move(message), std::move(call)})) reading = false;
  }
  // A client that was asked for its roots and left without answering leaves calls waiting
  // for a root: the working directory serves them, and the workers can end.
  session.use_fallback_root();
  queue.end_input();
  for (std::thread& worker : workers) worker.join();
  {
    std::lock_guard lock(ticker_mutex);
    ticker_stop = true;
  }
  ticker_wake.notify_all();
  ticker.join();
  for (int fd : wake) {
    if (fd >= 0) ::close(fd);
  }
  return status;
}

}  // namespace mcp
