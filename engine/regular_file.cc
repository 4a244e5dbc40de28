/*
 * Reads whole files into a reusable buffer that takes small capacities from the heap and large
 * ones from mmap. read_regular_file() opens and checks the file, read_open_file() loops until end
 * of file and grows the buffer as needed, and read_file_bytes() copies the result into a string.
 * Memory is bounded by the smaller of physical memory and the control group's limit, and a refusal
 * comes back as an error value.
 */
#include "engine/regular_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/proc_files.h"

namespace engine {

namespace {

// Largest single read; the system caps one call near 2 GiB anyway.
constexpr std::size_t MAX_READ = std::size_t{1} << 30;
// Both the capacity from which memory is mapped and the unit that mapped capacities are rounded
// to.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
// Growth step when a file turns out longer than its size said.
constexpr std::size_t MIN_GROWTH = 4096;

// Rounds up to a multiple of unit: 3 MiB with a 2 MiB unit gives 4 MiB, while 4 MiB stays 4 MiB.
std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Anonymous memory for `size` bytes, with huge pages asked for; nullptr when refused.
char* map_memory(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, size, MADV_HUGEPAGE);
  return static_cast<char*>(p);
}

std::size_t find_usable_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page = ::sysconf(_SC_PAGESIZE);
  // When the system does not tell its memory, SIZE_MAX leaves only the control group's limit to
  // count.
  std::size_t physical = pages > 0 && page > 0
                             ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                             : SIZE_MAX;
  std::optional<std::size_t> group = control_group_memory_limit();
  return group ? std::min(physical, *group) : physical;
}

Error no_memory() { return Error{system_error_text(ENOMEM)}; }

}  // namespace

ReadBuffer::~ReadBuffer() { release(); }

// The source is left empty, so its destructor frees nothing.
ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& other) noexcept {
  // Without this check a self-move would free the very memory it is about to take over.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void ReadBuffer::release() {
  if (data_ == nullptr) return;
  // The memory must go back the way it came; munmap gets the rounded capacity that was mapped.
  if (mapped_) {
    ::munmap(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  capacity_ = 0;
}

bool ReadBuffer::reserve(std::size_t capacity, std::size_t used) {
  if (capacity <= capacity_) return true;
  bool mapped = capacity >= HUGE_PAGE;
  // One byte over 2 MiB becomes a 4 MiB mapping.
  if (mapped) capacity = round_up(capacity, HUGE_PAGE);
  char* bigger = mapped ? map_memory(capacity) : static_cast<char*>(std::malloc(capacity));
  if (bigger == nullptr) return false;
  // The copy comes before release(), and a failed allocation has returned by now, so the old bytes
  // are intact in either case. `used` must not exceed the old capacity.
  if (used != 0) std::memcpy(bigger, data_, used);
  release();
  data_ = bigger;
  capacity_ = capacity;
  mapped_ = mapped;
  return true;
}

std::size_t usable_memory() {
  // Worked out on the first call and kept, so a limit changed later is not noticed.
  static const std::size_t bytes = find_usable_memory();
  return bytes;
}

Result<std::size_t> read_open_file(int fd, const struct stat& status, ReadBuffer& buffer) {
  // One byte more than the size, so that the end of a file that did not grow is seen
  // without growing the buffer.
  std::size_t hint = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  const std::size_t limit = usable_memory();
  // Refused before any allocation; equality is refused too, since one byte more than the size is
  // reserved.
  if (hint >= limit) return no_memory();
  if (!buffer.reserve(hint + 1, 0)) return no_memory();
  std::size_t size = 0;
  for (;;) {
    if (size == buffer.capacity()) {  // the file grew while it was read
      // Doubling keeps the number of copies low, and the minimum step helps tiny buffers: 4 bytes
      // grow to 4100, then to 8200.
      std::size_t larger = std::max(buffer.capacity() * 2, buffer.capacity() + MIN_GROWTH);
      if (larger > limit || !buffer.reserve(larger, size)) return no_memory();
    }
    ssize_t n = ::read(fd, buffer.data() + size, std::min(buffer.capacity() - size, MAX_READ));
    // A signal interrupted the call before any byte was read, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{system_error_text(errno)};
    if (n == 0) return size;
    size += static_cast<std::size_t>(n);
  }
}

Result<std::optional<std::string_view>> read_regular_file(const std::string& path,
                                                          ReadBuffer& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error{system_error_text(errno)};
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    // Saved first, because close() may overwrite errno.
    int error = errno;
    ::close(fd);
    return Error{system_error_text(error)};
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::optional<std::string_view>();
  }
  Result<std::size_t> size = read_open_file(fd, status, buffer);
  ::close(fd);
  if (!size) return size.error();
  return std::optional<std::string_view>(std::string_view(buffer.data(), *size));
}

Result<std::string> read_file_bytes(const std::string& path) {
  ReadBuffer buffer;
  Result<std::optional<std::string_view>> bytes = read_regular_file(path, buffer);
  if (!bytes) return bytes.error();
  // Success without a view means something other than a regular file, which this function's plain
  // string result can only report as an error.
  if (!*bytes) return Error{system_error_text(EINVAL)};
  return std::string(**bytes);
}

}  // namespace engine
