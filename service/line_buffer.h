// Line assembly for a newline-delimited stream, shared by both fronts.
//
// The peer's bytes are split at line feeds; one carriage return directly before a line feed
// is dropped; a last line without a line feed still counts at end of stream. Every line must
// be UTF-8 and at most MAX_LINE_BYTES long.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

namespace adapter {

// Longer lines end the stream: an unbounded line would let one peer take all memory.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t READ_CHUNK_BYTES = 8192;

inline constexpr std::string_view LINE_TOO_LONG_TEXT = "line too long";

enum class LineStatus {
  line,          // a complete line is available
  need_more,     // no complete line yet: read more bytes (or call at_end on end of stream)
  end,           // end of stream and nothing pending
  invalid_utf8,  // the next line is not UTF-8
  too_long,      // the next line exceeds MAX_LINE_BYTES
};

struct NextLine {
  LineStatus status = LineStatus::need_more;
  std::string_view line;  // valid until the next call that changes the buffer
};

// The read buffer of one connection. It holds memory only while bytes are pending, so an
// idle connection costs no buffer. Not thread-safe; owned by one connection.
class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line = MAX_LINE_BYTES) : max_line_(max_line) {}

  // Writable space of at least READ_CHUNK_BYTES after the pending bytes; fill a prefix of
  // it and commit() the count.
  std::span<char> prepare();
  void commit(std::size_t count);
  // The storage prepare() will hold, so that it can be paid for first.
  std::size_t planned_capacity() const;
  // The storage held now.
  std::size_t capacity() const { return capacity_; }

  // The next line, checked. `at_end` says the stream has ended: pending bytes without a
  // line feed then form the last line.
  NextLine next(bool at_end = false);

  // True when no unread bytes remain.
  bool empty() const { return begin_ == end_; }
  // Frees the storage when nothing is pending (call before waiting on an idle peer).
  void release_if_empty();

 private:
  NextLine take(std::size_t length, std::size_t skip);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;    // first unread byte
  std::size_t end_ = 0;      // one past the last byte read
  std::size_t scanned_ = 0;  // bytes from begin_ known to hold no line feed
  std::size_t max_line_;
};

}  // namespace adapter
