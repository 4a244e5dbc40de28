// vorn_mcp: the service's actions as MCP tools over standard input and output.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "mcp/methods.h"
#include "mcp/options.h"
#include "mcp/session.h"
#include "mcp/stdio_loop.h"

int main(int argc, char** argv) {
  engine::Result<mcp::Options> options = mcp::parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "vorn_mcp: %s\n%s", options.error().text.c_str(),
                 mcp::usage_text().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(mcp::usage_text().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("%s %s\n", std::string(mcp::SERVER_NAME).c_str(),
                std::string(mcp::SERVER_VERSION).c_str());
    return 0;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(options->root, ec)) {
    std::fprintf(stderr, "vorn_mcp: --root: not a directory: %s\n", options->root.c_str());
    return 2;
  }

  // A client that has gone makes writes fail instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The protocol keeps its own copy of standard output, and descriptor 1 becomes standard
  // error: nothing else in the process, nor a child it starts, can write into the stream.
  const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("vorn_mcp: standard output");
    return 1;
  }

  mcp::Session session(options->root);
  session.bind_root();
  return mcp::serve_stdio(session, STDIN_FILENO, protocol_fd);
}
