// Helpers for end-to-end tests: start the built service on a free loopback port, talk to it
// over TCP, and build small file trees.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace harness {

// A running vorn_adapter, started with VORN_ADAPTER_ADDR=127.0.0.1:{port} (plus `env`) in
// `cwd` (the test's working directory when empty). The constructor returns once the ready
// line was read; the destructor kills the process and waits for it.
class Service {
 public:
  explicit Service(std::vector<std::pair<std::string, std::string>> env = {},
                   std::string cwd = "");
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& ready_line() const { return ready_line_; }
  // Resident set size of the service in KiB, from /proc.
  long rss_kib() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string ready_line_;
};

// A free loopback TCP port (bound and released; good enough for tests).
uint16_t free_port();

// One TCP connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(uint16_t port);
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

// A fresh directory under the system's temp dir, removed with everything in it.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to path()/relative, creating parent directories.
  std::string write(const std::string& relative, std::string_view content) const;
  std::string join(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace harness
