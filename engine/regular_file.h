// The one way the engine reads a file whole: regular files only, opened so that a FIFO or a
// device neither blocks the reader nor is acted on, into memory that is asked for without
// throwing, so a file too large for the process is a failure of the one request.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace engine {

// Memory for a file's bytes. Large capacities are mapped directly rather than taken from
// the heap, so they get huge pages: faulting in a 50 MiB heap buffer page by page costs
// several times the read itself. Reused across reads by one thread, it keeps its largest
// capacity. Move-only.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer();
  ReadBuffer(ReadBuffer&& other) noexcept;
  ReadBuffer& operator=(ReadBuffer&& other) noexcept;

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }

  // Grows to at least `capacity` bytes, keeping the first `used`. Never throws: returns
  // false, with the buffer as it was, when the memory cannot be had.
  bool reserve(std::size_t capacity, std::size_t used);

 private:
  void release();

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool mapped_ = false;  // from mmap rather than the heap
};

// A file's bytes in memory of their own.
struct FileBytes {
  ReadBuffer buffer;
  std::size_t size = 0;
  std::string_view view() const { return {buffer.data(), size}; }
};

// Reads the open file `fd` from its current offset to its end into `buffer` and returns the
// number of bytes read. `status` is the file's fstat; its size is a hint only (the file may
// grow or shrink while it is read). A size larger than the memory the process may use fails
// at once with the text of ENOMEM ("Cannot allocate memory"), as does memory that cannot
// be had part-way; other failures carry the system's text. Blocks for the read.
Result<std::size_t> read_open_file(int fd, const struct stat& status, ReadBuffer& buffer);

// Reads the whole file at `path` (links followed) into `buffer` and returns a view of its
// bytes there, valid until `buffer` is used again; std::nullopt when `path` does not name a
// regular file. The file is opened non-blocking and without becoming a controlling
// terminal, and its type is taken from the open descriptor, so a FIFO or a device put in
// place of a file never blocks the caller. Failures as for read_open_file, or the system's
// text when the file cannot be opened.
Result<std::optional<std::string_view>> read_regular_file(const std::string& path,
                                                          ReadBuffer& buffer);

// The whole content of the regular file at `path` (links followed) in a string of its own,
// read as read_regular_file() reads; the system's description of the failure, that of
// EINVAL for anything but a regular file.
Result<std::string> read_file_bytes(const std::string& path);

}  // namespace engine
