/*
 * Keeps unread stream bytes in one movable block and cuts checked lines out of it. Callers
 * alternate prepare(), a write and commit() with next() until it asks for more; the returned views
 * point into the block.
 */
#include "service/line_buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace adapter {

namespace {

// Storage beyond this is given back once the pending bytes fit in a quarter of it.
constexpr std::size_t KEEP_CAPACITY_BYTES = 64 * 1024;

}  // namespace

std::size_t LineBuffer::planned_capacity() const {
  std::size_t pending = end_ - begin_;
  // With 131072 bytes held and 1000 pending, 9192 fits in a quarter (32768), so the plan shrinks
  // to 9192.
  bool shrink = capacity_ > KEEP_CAPACITY_BYTES && pending + READ_CHUNK_BYTES <= capacity_ / 4;
  if (data_ && !shrink && capacity_ - end_ >= READ_CHUNK_BYTES) return capacity_;
  std::size_t wanted = pending + READ_CHUNK_BYTES;
  if (!data_ || shrink) return std::max(READ_CHUNK_BYTES, wanted);
  if (capacity_ >= wanted) return capacity_;
  // Grow geometrically for long lines, but never far past the longest allowed line.
  std::size_t capacity = std::min(std::max(capacity_ * 2, wanted), max_line_ + READ_CHUNK_BYTES);
  return std::max(capacity, wanted);
}

std::span<char> LineBuffer::prepare() {
  std::size_t pending = end_ - begin_;
  std::size_t capacity = planned_capacity();
  if (capacity != capacity_ || !data_) {
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (pending != 0) std::memcpy(grown.get(), data_.get() + begin_, pending);
    data_ = std::move(grown);
    capacity_ = capacity;
    begin_ = 0;
    end_ = pending;
  } else if (capacity_ - end_ < READ_CHUNK_BYTES) {
    // The plan kept the block, so room comes from sliding pending bytes to the front; the ranges
    // may overlap. scanned_ stays right because it counts from begin_.
    std::memmove(data_.get(), data_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
  }
  return {data_.get() + end_, capacity_ - end_};
}

void LineBuffer::commit(std::size_t count) { end_ += std::min(count, capacity_ - end_); }

NextLine LineBuffer::next(bool at_end) {
  if (begin_ == end_) return {at_end ? LineStatus::end : LineStatus::need_more, {}};
  const char* start = data_.get() + begin_;
  std::size_t pending = end_ - begin_;
  const void* feed = std::memchr(start + scanned_, '\n', pending - scanned_);
  if (feed) {
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
    // The length still includes a carriage return: with a limit of 4, "abcd\r\n" measures 5 and is
    // refused. Nothing is consumed, so calling again gives the same status.
    if (length > max_line_) return {LineStatus::too_long, {}};
    return take(length, 1);
  }
  scanned_ = pending;
  if (pending > max_line_) return {LineStatus::too_long, {}};
  if (at_end) return take(pending, 0);
  return {LineStatus::need_more, {}};
}

NextLine LineBuffer::take(std::size_t length, std::size_t skip) {
  std::string_view line(data_.get() + begin_, length);
  begin_ += length + skip;
  scanned_ = 0;
  if (skip != 0 && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Checked after the line is consumed, unlike the length limit.
  if (!engine::is_valid_utf8(line)) return {LineStatus::invalid_utf8, {}};
  return {LineStatus::line, line};
}

void LineBuffer::release_if_empty() {
  if (begin_ != end_ || !data_) return;
  data_.reset();
  capacity_ = begin_ = end_ = scanned_ = 0;
}

}  // namespace adapter
