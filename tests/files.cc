#include "tests/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace test_support {

// With read(2) rather than a stream: a /proc file of a process that exits meanwhile fails
// with ESRCH, which a file stream would throw from inside its buffer.
std::string read_file(const std::string& path) {
  std::string content;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace test_support
