/*
 * Turns the bytes of a connection into checked lines and tells what kind of line each one is. The
 * reader loops over LineBuffer: next() until it reports need_more, then prepare(), a read into the
 * returned space, and commit(). Unread bytes lie between begin_ and end_, and the returned lines
 * are views into that storage, so they must be used or copied before it is moved, replaced or
 * freed. The classifying functions keep no state and work on one such line at a time.
 */
#include "src/line_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace adapter {

namespace {

// Storage beyond this is given back once the pending bytes fit in a quarter of it.
constexpr std::size_t KEEP_CAPACITY_BYTES = 64 * 1024;

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its list, so a zero byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Moves `at` past White_Space (skip_space) or past everything else (!skip_space).
std::size_t skip_while(std::string_view text, std::size_t at, bool skip_space) {
  while (at < text.size()) {
    engine::CodePoint c = engine::code_point_at(text, at);
    if (engine::is_white_space(c.value) != skip_space) break;
    at += c.length;
  }
  // The clamp keeps the result usable as an index for substr() even if the last step went past the
  // end.
  return std::min(at, text.size());
}

}  // namespace

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    // Case is folded by hand for A to Z only, so bytes of multi-byte characters are compared
    // unchanged.
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Decides without changing anything; prepare() follows the same decision, so the amount stays
// right as long as the buffer is not changed in between. Example: with 8192 bytes held and 3000
// pending from the start, 5192 are free, which is less than a chunk; 11192 are wanted and doubling
// gives 16384.
std::size_t LineBuffer::planned_capacity() const {
  std::size_t pending = end_ - begin_;
  // With 128 KiB held and 10000 bytes pending, 18192 is within the quarter of 32768, so the
  // storage shrinks to 18192.
  bool shrink = capacity_ > KEEP_CAPACITY_BYTES && pending + READ_CHUNK_BYTES <= capacity_ / 4;
  if (data_ && !shrink && capacity_ - end_ >= READ_CHUNK_BYTES) return capacity_;
  std::size_t wanted = pending + READ_CHUNK_BYTES;
  if (!data_ || shrink) return std::max(READ_CHUNK_BYTES, wanted);
  // Enough room in total, but not behind the pending bytes: prepare() moves them to the front
  // instead of allocating.
  if (capacity_ >= wanted) return capacity_;
  // Grow geometrically for long lines, but never far past the longest allowed line.
  std::size_t capacity = std::min(std::max(capacity_ * 2, wanted), max_line_ + READ_CHUNK_BYTES);
  // The cap above can fall below what is wanted when more than max_line_ bytes are pending, for
  // instance several short lines. A full chunk of space must be offered even then.
  return std::max(capacity, wanted);
}

std::span<char> LineBuffer::prepare() {
  std::size_t pending = end_ - begin_;
  std::size_t capacity = planned_capacity();
  if (capacity != capacity_ || !data_) {
    std::unique_ptr<char[]> grown(new char[capacity]);
    // The first call has no old storage to copy from, hence the check for pending bytes. scanned_
    // counts from begin_, so it stays right when the bytes move.
    if (pending != 0) std::memcpy(grown.get(), data_.get() + begin_, pending);
    data_ = std::move(grown);
    capacity_ = capacity;
    begin_ = 0;
    end_ = pending;
  } else if (capacity_ - end_ < READ_CHUNK_BYTES) {
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(data_.get(), data_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  return {data_.get() + end_, capacity_ - end_};
}

// A count larger than the free space is cut down, so end_ never passes the storage.
void LineBuffer::commit(std::size_t count) { end_ += std::min(count, capacity_ - end_); }

NextLine LineBuffer::next(bool at_end) {
  if (begin_ == end_) return {at_end ? LineStatus::end : LineStatus::need_more, {}};
  const char* start = data_.get() + begin_;
  std::size_t pending = end_ - begin_;
  // The search resumes where the last one stopped; rescanning a long line after every read would
  // cost quadratic time.
  const void* feed = std::memchr(start + scanned_, '\n', pending - scanned_);
  if (feed) {
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
    // Nothing is consumed here, so further calls report the same failure. The length is taken
    // before take() drops a carriage return, so that byte counts too.
    if (length > max_line_) return {LineStatus::too_long, {}};
    return take(length, 1);
  }
  scanned_ = pending;
  // An overlong line is reported before its line feed arrives, which bounds how much gets
  // buffered.
  if (pending > max_line_) return {LineStatus::too_long, {}};
  if (at_end) return take(pending, 0);
  return {LineStatus::need_more, {}};
}

NextLine LineBuffer::take(std::size_t length, std::size_t skip) {
  std::string_view line(data_.get() + begin_, length);
  // The line is consumed before it is checked, so after invalid_utf8 the next call goes on behind
  // it.
  begin_ += length + skip;
  scanned_ = 0;
  // skip is 0 for a last line without a line feed, and such a line keeps its carriage return.
  if (skip != 0 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!engine::is_valid_utf8(line)) return {LineStatus::invalid_utf8, {}};
  return {LineStatus::line, line};
}

void LineBuffer::release_if_empty() {
  // Taking the last line already makes the buffer empty while its view still points into the
  // storage. Finish with that view before calling this.
  if (begin_ != end_ || !data_) return;
  data_.reset();
  capacity_ = begin_ = end_ = scanned_ = 0;
}

bool is_http_request_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_token_char(static_cast<unsigned char>(line[at]))) ++at;
  if (at == 0 || at >= line.size() || line[at] != ' ') return false;
  std::size_t target = ++at;
  // The cast matters: bytes from 0x80 up would be negative in a signed char and end the target,
  // although UTF-8 is accepted there.
  while (at < line.size() && static_cast<unsigned char>(line[at]) > ' ' && line[at] != 0x7F) {
    ++at;
  }
  if (at == target || at >= line.size() || line[at] != ' ') return false;
  std::string_view version = line.substr(at + 1);
  // "HTTP/1." has seven characters, so exactly one digit may follow, and nothing after it.
  return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' &&
         version[7] <= '9';
}

LineKind classify_line(std::string_view line) {
  if (engine::trim_white_space(line).empty()) return LineKind::blank;
  // Must come before the request line test, which "GET / HTTP/1.1" would also pass.
  if (line.starts_with("GET ")) return LineKind::get;
  if (is_http_request_line(line) || starts_with_ascii_ci(line, "host:") ||
      starts_with_ascii_ci(line, "origin:")) {
    return LineKind::cross_site;
  }
  return LineKind::envelope;
}

std::string_view request_target(std::string_view line) {
  std::size_t method_start = skip_while(line, 0, true);
  std::size_t method_end = skip_while(line, method_start, false);
  std::size_t target_start = skip_while(line, method_end, true);
  std::size_t target_end = skip_while(line, target_start, false);
  // Reached for "GET " alone, where both positions are at the end of the line.
  if (target_start == target_end) return "/";
  return line.substr(target_start, target_end - target_start);
}

}  // namespace adapter
