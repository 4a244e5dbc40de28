// The client side of one language server that runs as a child process and speaks JSON-RPC
// over its standard input and output.
//
// A frame is a block of header lines, each ended by "\n" (a "\r" before it is tolerated),
// closed by a line that is blank after trimming, then a body of exactly the announced
// number of bytes. Only "Content-Length" is understood (case-insensitive, an optional "+",
// the last one wins); other headers are skipped. Frames written here carry the one header
// "Content-Length: {}\r\n\r\n" and a compact JSON body whose object keys are sorted.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine.h"
#include "json/json_reader.h"

namespace engine {

// How long a request may wait while the server sends nothing before it fails with
// "LSP_TIMEOUT: ". The wait is counted from the server's last message; while the server
// reports work in progress ("$/progress" begun and not ended) it is not counted at all, nor
// while its processes keep using the processor.
inline constexpr std::chrono::milliseconds LSP_RESPONSE_TIMEOUT{60000};
// No session, however busy its server, lasts longer than this.
inline constexpr std::chrono::milliseconds LSP_SESSION_CEILING{600000};
// How long an orderly end ("shutdown", then "exit") may take before the server is killed.
inline constexpr std::chrono::milliseconds LSP_SHUTDOWN_BOUND{2000};
// A server kept between queries and idle this long is stopped.
inline constexpr std::chrono::milliseconds LSP_IDLE_BOUND{600000};
// A larger announced body fails with "LSP_INTERNAL: " instead of being allocated.
inline constexpr uint64_t LSP_MAX_CONTENT_LENGTH = uint64_t{256} << 20;
// A header line, or a message's whole header block, longer than this fails with
// "LSP_INTERNAL: " instead of being kept: a server's headers are a few dozen bytes.
inline constexpr std::size_t LSP_MAX_HEADER_BYTES = 64 * 1024;

// How long a server whose input was found closed is given to show the end of its output,
// as one that has ended does at once.
inline constexpr std::chrono::milliseconds SERVER_EXIT_WAIT{500};

// Bytes the client takes in from the server while it waits to write, kept for the reads
// that follow; past this the server is left to wait.
inline constexpr std::size_t LSP_MAX_ABSORBED = std::size_t{64} << 20;

// Reads bytes from a pipe through a buffer of 8192 bytes; bytes read ahead of one frame
// stay for the next. Every wait for data is bounded by the deadline it is given.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // The bytes up to and including the next "\n" (or up to the end of the stream), or an
  // empty text when the stream ends before any byte. A line that reaches `max_bytes` bytes
  // without its "\n" fails with "LSP_INTERNAL: " (the rest of it stays unread).
  Result<std::string> read_line(std::chrono::steady_clock::time_point deadline,
                                std::size_t max_bytes = LSP_MAX_HEADER_BYTES);
  // Exactly `size` bytes; "failed to fill whole buffer" when the stream ends first.
  Result<std::string> read_exact(uint64_t size, std::chrono::steady_clock::time_point deadline);

  // True when a read would not wait: bytes are held, or the pipe turns readable (bytes or
  // its end) within `wait`.
  bool has_input_within(std::chrono::milliseconds wait) const;
  // Whether absorb() may take more (less than LSP_MAX_ABSORBED is held).
  bool can_absorb() const { return absorbed_.size() - absorbed_begin_ < LSP_MAX_ABSORBED; }
  // Reads what the pipe holds now (it has been polled readable) and keeps it after the
  // buffered bytes; false at the end of the stream.
  Result<bool> absorb();

 private:
  // Refills the empty buffer, from absorbed bytes first; false at the end of the stream.
  Result<bool> fill(std::chrono::steady_clock::time_point deadline);

  int fd_;
  char buffer_[8192] = {};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string absorbed_;  // bytes that follow the buffer's, from absorbed_begin_
  std::size_t absorbed_begin_ = 0;
};

// Frames `message` and writes it to `fd` (a pipe opened non-blocking), waiting for room
// until `deadline`. While it waits, what the server writes is absorbed into `drain` (when
// given), so a server blocked on its own output does not stall the write. Fails with the
// system's description of a write error, "failed to write whole buffer" when the pipe
// accepts nothing, or "LSP_TIMEOUT: " past the deadline.
Result<Done> write_lsp_message(int fd, const json::Value& message,
                               std::chrono::steady_clock::time_point deadline,
                               PipeReader* drain = nullptr);

// Reads one frame and returns its parsed body; the failure texts of the framing (EOF,
// content length, UTF-8, JSON) as described at the top of this file.
Result<json::Value> read_lsp_message(PipeReader& reader,
                                     std::chrono::steady_clock::time_point deadline);

// Held by the thread that starts a server from before the server is spawned until its
// LspClient exists. Meanwhile a client that ends leaves every ended child process of this
// one unreaped: one of them may be that server, not yet known as a server, whose own client
// will wait for it.
class ServerSpawnHold {
 public:
  ServerSpawnHold();
  ~ServerSpawnHold();
  ServerSpawnHold(const ServerSpawnHold&) = delete;
  ServerSpawnHold& operator=(const ServerSpawnHold&) = delete;
};

// One language server process and both ends of its pipes. Move-only; used by one thread.
// Destroying it asks the server to end ("shutdown", then "exit", within its shutdown
// bound, LSP_SHUTDOWN_BOUND unless given) unless a request failed, then kills the server's whole process group,
// waits for the server and removes the private temporary folder it was given.
class LspClient {
 public:
  // A client without a server: destroying it signals and waits for nothing.
  LspClient() = default;
  // Takes ownership of the process `child` (the leader of its own process group), the read
  // end of its standard output, the write end of its standard input (non-blocking) and the
  // folder `private_tmp` (none when empty). `timeout` bounds a silent wait, `ceiling` the
  // whole session, `shutdown` the orderly end. A `child` of 1 or less is no process:
  // nothing is signalled or waited for.
  LspClient(pid_t child, int reader_fd, int writer_fd, std::chrono::milliseconds timeout,
            std::chrono::milliseconds ceiling = LSP_SESSION_CEILING, std::string private_tmp = {},
            std::chrono::milliseconds shutdown = LSP_SHUTDOWN_BOUND);
  LspClient(LspClient&& other) noexcept;
  LspClient& operator=(LspClient&& other) noexcept;
  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;
  ~LspClient();

  // Sends request `next_id` and returns the "result" of its response (JSON null when the
  // response has none). Messages that carry a "method", or another id, are discarded.
  // A response with "error" fails with "LSP_INTERNAL: " and the compact error value. After
  // any failure the client is unusable. Requests from the server are discarded, except
  // "window/workDoneProgress/create", which is answered with a null result, and
  // "workspace/configuration", answered with a null per item asked. Blocks until
  // the answer, a silence of `timeout` or the session's ceiling.
  Result<json::Value> request(std::string_view method, json::Value params);
  // Sends a notification; reads nothing.
  Result<Done> notify(std::string_view method, json::Value params);

  // How the server ended, waiting at most `bound` for it: "exited with status N" or "was
  // killed by signal N"; empty when it is still running (or there is none). A server found
  // ended is reaped here; its process group is still ended with the client.
  std::string ended_how(std::chrono::milliseconds bound);
  // Moves the session's ceiling to `bound` from now: a server kept between queries gets a
  // ceiling for each query.
  void restart_ceiling(std::chrono::milliseconds bound) {
    ceiling_ = std::chrono::steady_clock::now() + bound;
  }

  // A "window/logMessage" whose message holds `marker` tells that the engine behind the
  // server has ended while the server itself goes on (answering every question with
  // nothing): from then on every exchange fails with "LSP_INTERNAL: " and that line of the
  // message, and "(it ran out of memory)" when a message held `out_of_memory_marker`.
  // Empty: none.
  void fail_on_log(std::string_view marker, std::string_view out_of_memory_marker = {}) {
    ended_marker_ = std::string(marker);
    out_of_memory_marker_ = std::string(out_of_memory_marker);
  }

  // The server's process id; 0 when there is none (default-constructed, moved from, ended).
  pid_t child() const { return child_; }
  const std::string& private_tmp() const { return private_tmp_; }

 private:
  void release();
  // "shutdown" and "exit", then a wait for the server to leave, all within `deadline`.
  void end_in_order(std::chrono::steady_clock::time_point deadline);
  Result<json::Value> exchange(std::string_view method, json::Value params, bool idle_bound,
                               std::chrono::steady_clock::time_point ceiling);
  // True once the server's output is readable; false when it is not by `deadline`. Notices
  // a cancellation within a poll slice.
  Result<bool> wait_for_input(std::chrono::steady_clock::time_point deadline) const;
  // wait_for_input() until `deadline`, and on past it while the server's processes keep
  // using the processor (a tenth of the time waited, at least), for one silence bound at a
  // time, never past `ceiling`: a server that loads or searches projects without a word is
  // working, not stuck.
  Result<bool> wait_while_working(std::chrono::steady_clock::time_point deadline,
                                  std::chrono::steady_clock::time_point ceiling);
  // Writes `message`; after a failed write every later one fails the same way (a frame may
  // have been cut off). A server that has closed its input and then, within
  // SERVER_EXIT_WAIT, shows output or its end (it has ended) takes no more messages: they
  // are dropped without a failure, so that what the server did is what the reads report.
  Result<Done> write(const json::Value& message, std::chrono::steady_clock::time_point deadline);
  // Follows the server's log for the end of its engine.
  void note_log(const json::Value& params);
  // The failure of every exchange once the server's engine has ended; none before.
  std::optional<Error> engine_failure() const;
  // Answers what the server asks of the client and follows its progress reports.
  void take_server_message(const json::Value& message,
                           std::chrono::steady_clock::time_point deadline);

  // Process ids are positive, and 0 stands for "none". A process is signalled only through
  // its own id or group id, and only when that id is above 1, never through the special
  // targets 0 and -1 (the caller's group, every process).
  pid_t child_ = 0;  // the server, until it has been waited for
  pid_t group_ = 0;  // the process group the server leads, until it has been ended
  PipeReader reader_{-1};
  int writer_ = -1;
  uint64_t next_id_ = 1;
  std::chrono::milliseconds timeout_{0};
  std::chrono::milliseconds shutdown_{LSP_SHUTDOWN_BOUND};
  std::chrono::steady_clock::time_point ceiling_{};
  std::string private_tmp_;
  std::set<std::string> open_progress_;  // tokens, as compact JSON
  bool broken_ = false;
  bool input_closed_ = false;
  std::optional<Error> write_failure_;
  std::string ended_marker_;
  std::string out_of_memory_marker_;
  std::optional<std::string> engine_ended_;  // the log line that told the engine's end
  bool out_of_memory_logged_ = false;
};

}  // namespace engine
