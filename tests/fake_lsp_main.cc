// fake_lsp: a stdio "language server" that plays a script, for tests of the LSP bridge.
//
// The script is the text of the environment variable FAKE_LSP_SCRIPT, one step per line:
//   read            read one frame from standard input (appended raw to FAKE_LSP_RECORD)
//   send JSON       write JSON framed with "Content-Length: {}\r\n\r\n"
//   raw TEXT        write TEXT as it is, after decoding \r \n \\ and \xHH
//   stderr N        write N bytes to standard error
//   grandchild      start a process that sleeps until killed and stays in the group
//                   (without the pipes)
//   grandchild_with_pipes  the same, keeping standard input and output open
//   escaping_grandchild    a process that leaves the group for a session of its own
//                   (setsid) and sleeps until killed, without the pipes
//   close_stdin     close standard input
//   close_stdout    close standard output
//   hang            wait until killed
//   sleep MS        wait MS milliseconds
//   busy MS         use the processor for MS milliseconds without a word
//   logs N          write N "window/logMessage" notifications of about 1 KiB each
//   exit N          exit with status N
// When the script ends the program exits with status 0. Blank lines are ignored.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int record_fd = -1;

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) _exit(3);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// One byte from standard input; exits quietly at its end.
char read_byte() {
  char c;
  while (true) {
    ssize_t n = ::read(0, &c, 1);
    if (n == 1) break;
    if (n == 0) _exit(0);
  }
  if (record_fd >= 0) write_all(record_fd, std::string_view(&c, 1));
  return c;
}

void read_frame() {
  size_t length = 0;
  while (true) {
    std::string line;
    char c;
    while ((c = read_byte()) != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (line.rfind("Content-Length: ", 0) == 0)
      length = std::strtoul(line.c_str() + 16, nullptr, 10);
  }
  for (size_t i = 0; i < length; ++i) read_byte();
}

std::string unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char k = text[++i];
    if (k == 'r') {
      out += '\r';
    } else if (k == 'n') {
      out += '\n';
    } else if (k == 'x' && i + 2 < text.size()) {
      out +=
          static_cast<char>(std::strtoul(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += k;
    }
  }
  return out;
}

void run_step(std::string_view step) {
  auto space = step.find(' ');
  std::string_view verb = step.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : step.substr(space + 1);
  if (verb == "read") {
    read_frame();
  } else if (verb == "send") {
    write_all(1, "Content-Length: " + std::to_string(rest.size()) + "\r\n\r\n");
    write_all(1, rest);
  } else if (verb == "raw") {
    write_all(1, unescape(rest));
  } else if (verb == "stderr") {
    std::string spam(std::strtoul(std::string(rest).c_str(), nullptr, 10), 'e');
    write_all(2, spam);
  } else if (verb == "grandchild") {
    if (::fork() == 0) {
      ::close(0);
      ::close(1);
      while (true) ::pause();
    }
  } else if (verb == "escaping_grandchild") {
    if (::fork() == 0) {
      ::setsid();
      ::close(0);
      ::close(1);
      while (true) ::pause();
    }
  } else if (verb == "grandchild_with_pipes") {
    if (::fork() == 0) {
      while (true) ::pause();
    }
  } else if (verb == "close_stdin") {
    ::close(0);
  } else if (verb == "close_stdout") {
    ::close(1);
  } else if (verb == "logs") {
    std::string body = R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":")" +
                       std::string(1000, 'm') + R"(","type":4}})";
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (unsigned long i = std::strtoul(std::string(rest).c_str(), nullptr, 10); i > 0; --i) {
      write_all(1, framed);
    }
  } else if (verb == "sleep") {
    ::usleep(static_cast<useconds_t>(std::strtoul(std::string(rest).c_str(), nullptr, 10) * 1000));
  } else if (verb == "busy") {
    // Works without a word for the given milliseconds.
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(std::strtoul(std::string(rest).c_str(), nullptr, 10));
    volatile unsigned long spins = 0;
    while (std::chrono::steady_clock::now() < until) spins = spins + 1;
  } else if (verb == "hang") {
    while (true) ::pause();
  } else if (verb == "exit") {
    _exit(std::atoi(std::string(rest).c_str()));
  }
}

}  // namespace

int main() {
  const char* script = std::getenv("FAKE_LSP_SCRIPT");
  if (const char* record = std::getenv("FAKE_LSP_RECORD")) {
    record_fd = ::open(record, O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  std::string_view rest = script ? script : "";
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view step = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? "" : rest.substr(nl + 1);
    if (!step.empty()) run_step(step);
  }
  return 0;
}
