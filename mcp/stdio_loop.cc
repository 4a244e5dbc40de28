#include "mcp/stdio_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "json/json_writer.h"
#include "mcp/json_rpc.h"
#include "mcp/methods.h"
#include "service/line_buffer.h"

namespace mcp {

namespace {

// The messages read but not yet answered. Safe for one reader and one worker.
class MessageQueue {
 public:
  // Waits while the queue is full: MAX_QUEUED messages, or no room for `message` within
  // MAX_QUEUED_BYTES beside those waiting. False when the queue was abandoned.
  bool push(Incoming message) {
    const std::size_t bytes = held_bytes(message);
    std::unique_lock lock(mutex_);
    not_full_.wait(lock,
                   [&] { return abandoned_ || queue_has_room(items_.size(), bytes_, bytes); });
    if (abandoned_) return false;
    items_.push_back(std::move(message));
    bytes_ += bytes;
    not_empty_.notify_one();
    return true;
  }

  // The next message; none once the input has ended and all were taken, or at once when
  // the queue was abandoned.
  std::optional<Incoming> pop() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return abandoned_ || input_ended_ || !items_.empty(); });
    if (abandoned_ || items_.empty()) return std::nullopt;
    Incoming message = std::move(items_.front());
    items_.pop_front();
    bytes_ -= held_bytes(message);
    not_full_.notify_one();
    return message;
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
  std::deque<Incoming> items_;
  std::size_t bytes_ = 0;
  bool input_ended_ = false;
  bool abandoned_ = false;
};

// The ids of the requests queued or running, and which of them were cancelled. Only those
// can be cancelled, so the sets stay as small as the queue. Safe for any threads.
class Cancellations {
 public:
  void begin(const std::string& id) {
    std::lock_guard lock(mutex_);
    ++pending_[id];
  }

  void cancel(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (pending_.count(id) != 0) cancelled_.insert(id);
  }

  bool is_cancelled(const std::string& id) {
    std::lock_guard lock(mutex_);
    return cancelled_.count(id) != 0;
  }

  // Ends a request; true when it was cancelled (its answer is dropped).
  bool end(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(id);
    if (found != pending_.end() && --found->second == 0) pending_.erase(found);
    return cancelled_.erase(id) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, int> pending_;
  std::set<std::string> cancelled_;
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

}  // namespace

bool queue_has_room(std::size_t queued, std::size_t queued_bytes, std::size_t bytes) {
  if (queued == 0) return true;
  return queued < MAX_QUEUED && queued_bytes + bytes <= MAX_QUEUED_BYTES;
}

int serve_stdio(Session& session, int input_fd, int output_fd) {
  MessageQueue queue;
  Cancellations cancellations;
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;

  std::thread worker([&] {
    while (std::optional<Incoming> message = queue.pop()) {
      const bool request = message->kind == Incoming::Kind::request;
      std::optional<std::string> line;
      if (!request || !cancellations.is_cancelled(message->id)) {
        try {
          line = answer_message(session, *message);
        } catch (...) {
          if (request) line = error_line(message->id, INTERNAL_ERROR, "Internal error");
        }
      }
      if (request && cancellations.end(message->id)) continue;
      if (!line) continue;
      line->push_back('\n');
      if (!write_all(output_fd, *line)) {
        // The client has gone: nothing more can be answered.
        queue.abandon();
        if (wake[1] >= 0) {
          char byte = 1;
          (void)!::write(wake[1], &byte, 1);
        }
        return;
      }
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
      cancellations.cancel(*id);
      continue;
    }
    if (message.kind == Incoming::Kind::request) cancellations.begin(message.id);
    if (!queue.push(std::move(message))) reading = false;
  }
  queue.end_input();
  worker.join();
  for (int fd : wake) {
    if (fd >= 0) ::close(fd);
  }
  return status;
}

}  // namespace mcp
