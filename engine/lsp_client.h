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
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine.h"
#include "json/json_reader.h"

namespace engine {

// How long one request or notification may wait for the server before it fails with
// "LSP_TIMEOUT: ".
inline constexpr std::chrono::milliseconds LSP_RESPONSE_TIMEOUT{60000};
// A larger announced body fails with "LSP_INTERNAL: " instead of being allocated.
inline constexpr uint64_t LSP_MAX_CONTENT_LENGTH = uint64_t{256} << 20;

// A success without a value.
using Done = std::monostate;

// Reads bytes from a pipe through a buffer of 8192 bytes; bytes read ahead of one frame
// stay for the next. Every wait for data is bounded by the deadline it is given.
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  // The bytes up to and including the next "\n" (or up to the end of the stream), or an
  // empty text when the stream ends before any byte.
  Result<std::string> read_line(std::chrono::steady_clock::time_point deadline);
  // Exactly `size` bytes; "failed to fill whole buffer" when the stream ends first.
  Result<std::string> read_exact(uint64_t size, std::chrono::steady_clock::time_point deadline);

 private:
  // Refills the empty buffer; false at the end of the stream.
  Result<bool> fill(std::chrono::steady_clock::time_point deadline);

  int fd_;
  char buffer_[8192];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Frames `message` and writes it to `fd` (a pipe opened non-blocking), waiting for room
// until `deadline`. Fails with the system's description of a write error, "failed to write
// whole buffer" when the pipe accepts nothing, or "LSP_TIMEOUT: " past the deadline.
Result<Done> write_lsp_message(int fd, const json::Value& message,
                               std::chrono::steady_clock::time_point deadline);

// Reads one frame and returns its parsed body; the failure texts of the framing (EOF,
// content length, UTF-8, JSON) as described at the top of this file.
Result<json::Value> read_lsp_message(PipeReader& reader,
                                     std::chrono::steady_clock::time_point deadline);

// One language server process and both ends of its pipes. Move-only; used by one thread.
// Destroying it kills the server's whole process group and waits for the server.
class LspClient {
 public:
  // Takes ownership of the process `child` (the leader of its own process group), the read
  // end of its standard output and the write end of its standard input (non-blocking).
  LspClient(pid_t child, int reader_fd, int writer_fd, std::chrono::milliseconds timeout);
  LspClient(LspClient&& other) noexcept;
  LspClient& operator=(LspClient&& other) noexcept;
  LspClient(const LspClient&) = delete;
  LspClient& operator=(const LspClient&) = delete;
  ~LspClient();

  // Sends request `next_id` and returns the "result" of its response (JSON null when the
  // response has none). Messages that carry a "method", or another id, are discarded.
  // A response with "error" fails with "LSP_INTERNAL: " and the compact error value. After
  // any failure the client is unusable. Blocks until the answer or the timeout.
  Result<json::Value> request(std::string_view method, json::Value params);
  // Sends a notification; reads nothing.
  Result<Done> notify(std::string_view method, json::Value params);

  pid_t child() const { return child_; }

 private:
  void release();

  pid_t child_ = -1;
  PipeReader reader_;
  int writer_ = -1;
  uint64_t next_id_ = 1;
  std::chrono::milliseconds timeout_;
};

}  // namespace engine
