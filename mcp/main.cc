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

namespace {

// `root` made absolute and lexically normal, without a trailing separator; empty stays empty.
std::string absolute_root(const std::string& root) {
  if (root.empty()) return root;
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(root, ec);
  if (ec) return root;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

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
  if (!options->root.empty() && !std::filesystem::is_directory(options->root, ec)) {
    std::fprintf(stderr, "vorn_mcp: --root: not a directory: %s\n", options->root.c_str());
    return 2;
  }
  const std::string root = absolute_root(options->root);
  if (root == "/") {
    std::fputs("vorn_mcp: --root: refusing `/`, the whole file system: name the project's "
               "directory\n",
               stderr);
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

  mcp::Session session(root, absolute_root("."), options->allow_outside_root);
  if (!root.empty()) session.bind_root();
  return mcp::serve_stdio(session, STDIN_FILENO, protocol_fd);
}
