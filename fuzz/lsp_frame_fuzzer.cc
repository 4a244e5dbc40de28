// The LSP frame reader over arbitrary bytes, as a language server might write them: first
// frame by frame with read_lsp_message, then through LspClient::request, which also matches
// the response to its id. The bytes are served from an in-memory file, so every read ends
// at their end instead of waiting.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/lsp_client.h"

namespace {

// A memory file holding `data`, positioned at its start; -1 on failure.
int memory_file(const uint8_t* data, size_t size) {
  int fd = ::memfd_create("lsp-frames", MFD_CLOEXEC);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int frames = memory_file(data, size);
  if (frames < 0) std::abort();
  {
    engine::PipeReader reader(frames);
    for (int i = 0; i < 64; ++i) {
      engine::Result<json::Value> message = engine::read_lsp_message(reader, deadline);
      if (!message) {
        if (message.error().text.empty()) std::abort();
        break;
      }
    }
  }
  ::lseek(frames, 0, SEEK_SET);
  int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  {
    // No child process: the client only reads `frames` and writes to /dev/null; it closes
    // both descriptors.
    engine::LspClient client(-1, frames, sink, std::chrono::seconds(5));
    for (int i = 0; i < 4; ++i) {
      engine::Result<json::Value> result =
          client.request("workspace/symbol", json::Value::object());
      if (!result) {
        if (result.error().text.empty()) std::abort();
        break;
      }
    }
  }
  return 0;
}
