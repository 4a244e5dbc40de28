// Helpers for end-to-end tests: start the built service on a free loopback port and talk to
// it over TCP.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/temp_tree.h"

namespace harness {

// True in builds with AddressSanitizer, where tests shrink their loads.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

// How a Service starts.
struct ServiceOptions {
  // Set in the service's environment; an entry for VORN_ADAPTER_ADDR replaces the address,
  // and port() is then the number after its last ':'.
  std::vector<std::pair<std::string, std::string>> env;
  std::string cwd;           // the working directory; the caller's when empty
  long open_file_limit = 0;  // when not zero, the soft and hard limit of open descriptors
  std::string program;       // the vorn_adapter built with the tests when empty
  bool as_nobody = false;    // when started by root, run as the user nobody (65534)
  std::vector<std::string> args;  // the command-line arguments after the program's name
};

// A running vorn_adapter, started with VORN_ADAPTER_ADDR=127.0.0.1:{a free port} as
// `options` say. The constructor returns once the ready line was read and throws
// std::runtime_error when none comes; the destructor kills the process and waits for it.
// The service's standard error is collected (and echoed to the caller's standard error).
// Tests and benchmarks start the service this way.
class Service {
 public:
  explicit Service(ServiceOptions options);
  explicit Service(std::vector<std::pair<std::string, std::string>> env = {}, std::string cwd = "",
                   long open_file_limit = 0);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& ready_line() const { return ready_line_; }
  // Resident set size of the service in KiB, from /proc.
  long rss_kib() const;
  // The next line the service wrote to standard error, without its "\n"; none when the
  // service closed standard error or `timeout_ms` passed first.
  std::optional<std::string> read_stderr_line(int timeout_ms = 60000);
  // The next line on standard error that begins with `prefix`, the lines before it passed
  // over; none when read_stderr_line gives none first.
  std::optional<std::string> stderr_line_starting(std::string_view prefix, int timeout_ms = 60000);
  // True while the process has not exited.
  bool running() const;

 private:
  // One start on a port found free; false with the service's standard error when it
  // printed no ready line.
  bool start(const ServiceOptions& options, std::string& failure);
  void collect_stderr(int fd);
  void stop_stderr_reader();

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string ready_line_;
  std::thread stderr_reader_;
  std::mutex stderr_mutex_;
  std::condition_variable stderr_changed_;
  std::string stderr_pending_;
  bool stderr_closed_ = false;
  int stop_pipe_[2] = {-1, -1};
};

// The service on 127.0.0.1:port(), run as the unprivileged user nobody when the tests run as
// root, so that permission bits apply (chmod 000 does not stop a read by root), else as the
// tests' own user. nobody runs a copy of the program in a temporary folder, since the
// checkout may be closed to other users. The constructor returns once the ready line was
// read; the destructor kills the process and waits for it.
class UnprivilegedService {
 public:
  UnprivilegedService();

  uint16_t port() const { return service_.port(); }

 private:
  test_support::TempTree copy_;  // first: the service's program may be in it
  Service service_;
};

// How a service run that was expected to stop by itself ended.
struct Exit {
  int status = -1;  // the exit status; -1 when it did not exit in time (it was then killed)
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs vorn_adapter with VORN_ADAPTER_ADDR set to `address` (unset when none) until it
// exits, or kills it after `timeout_ms`.
Exit run_until_exit(std::optional<std::string> address, int timeout_ms = 60000);
// The same, started as `options` say.
Exit run_until_exit(std::optional<std::string> address, const ServiceOptions& options,
                    int timeout_ms = 60000);

// A free loopback TCP port (bound and released; good enough for tests).
uint16_t free_port();

// One TCP connection to 127.0.0.1:port, or to `host`: its addresses are tried in the order
// the resolver gives them, as a client would.
class Connection {
 public:
  explicit Connection(uint16_t port);
  Connection(const std::string& host, uint16_t port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void send(std::string_view bytes);
  // The next line without its "\n"; none at end of stream or after `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms = 60000);
  // Everything until the peer closes (or `timeout_ms` passes).
  std::string read_all(int timeout_ms = 60000);
  void shutdown_write();
  int fd() const { return fd_; }
  // The client side's own port (what the service logs as the peer's).
  uint16_t local_port() const;

 private:
  int fd_ = -1;
  std::string pending_;
};

// One envelope line (no line feed) with version "v0".
std::string envelope_line(std::string_view action, const nlohmann::json& payload,
                          std::string_view request_id = "r1", std::string_view trace_id = "t1",
                          std::optional<std::string> session_id = std::nullopt);

// Sends `line` plus "\n" and parses the one answer line (a JSON null when there is none).
nlohmann::json exchange(Connection& connection, const std::string& line);

// The tests' temporary folder fixture.
using TempTree = test_support::TempTree;

}  // namespace harness
