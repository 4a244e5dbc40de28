/*
 * Runs the service as a child process and speaks its line-based JSON protocol over TCP, for tests.
 * A Service picks a loopback port, forks and executes the program, and is ready once the first
 * line has come from standard output; a thread then keeps draining standard error into a buffer
 * that tests read line by line under a mutex. run_until_exit uses the same spawning code but
 * collects both streams until they close. A Connection keeps bytes received beyond the current
 * line for the next read, so line reads and read_all can follow each other on one socket. Waits
 * for output work against a fixed deadline or a timeout.
 */
#include "tests/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/processes.h"

#ifndef VORN_ADAPTER_PATH
// execv does not search PATH, so this bare name is resolved against the child's working directory.
#define VORN_ADAPTER_PATH "vorn_adapter"
#endif

namespace harness {

namespace {

// Reads from `fd` into `buffer` until `buffer` holds a line feed, the stream ends or the
// deadline passes. Returns false when nothing more can come.
bool fill_until_line(int fd, std::string& buffer, int timeout_ms) {
  // The deadline is fixed once, so a peer that sends a few bytes at a time cannot stretch the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The buffer is checked before the clock and the descriptor: a line left over from an earlier
  // read is served at once.
  while (buffer.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go back to the clock check above, which decides
    // whether to give up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Bytes of an unfinished line stay in the buffer, so the caller can still see them or go on
    // reading later.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname then reveals. The socket is
// closed before returning, so the number is a suggestion and not a reservation.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// The port after the last ':' of an address text, or 0.
uint16_t port_of(const std::string& address) {
  // Searching from the end copes with the colons of an IPv6 address: "[::1]:8080" gives 8080. Text
  // without digits after the colon, such as "localhost:", makes stoul throw and gives 0.
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  try {
    return static_cast<uint16_t>(std::stoul(address.substr(colon + 1)));
  } catch (const std::exception&) {
    return 0;
  }
}

// Starts the service with stdout and stderr on fresh pipes; returns the pid.
pid_t spawn_service(const std::optional<std::string>& address, const ServiceOptions& options,
                    int& out_fd, int& err_fd) {
  std::string path = options.program.empty() ? VORN_ADAPTER_PATH : options.program;
  int out[2];
  int err[2];
  // Close-on-exec keeps these descriptors out of other children. The copies that dup2 makes on 1
  // and 2 do not carry the flag and so survive execv.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The variable is removed when no address is given, since the child would otherwise inherit a
    // value from the environment of the test run.
    if (address) {
      ::setenv("VORN_ADAPTER_ADDR", address->c_str(), 1);
    } else {
      ::unsetenv("VORN_ADAPTER_ADDR");
    }
    // Applied after the address, so an entry for VORN_ADAPTER_ADDR in options.env wins over the
    // argument.
    for (auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    if (options.open_file_limit > 0) {
      auto n = static_cast<rlim_t>(options.open_file_limit);
      // Soft and hard limit are set alike, so an unprivileged service cannot raise its own limit
      // again.
      rlimit limit{n, n};
      // The child leaves with _exit, which neither runs the exit handlers of the test program nor
      // flushes stdio buffers copied by fork.
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(127);
    // The user id has to go last: once it is given up, the process may no longer change its
    // groups. When the tests do not run as root the option has no effect.
    if (options.as_nobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      _exit(126);
    }
    // The array borrows the strings of options.args and must end with a null pointer, as execv
    // requires.
    std::vector<char*> argv = {const_cast<char*>("vorn_adapter")};
    for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The read ends now belong to the caller, who has to close them.
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

}  // namespace

namespace {

ServiceOptions options_with(std::vector<std::pair<std::string, std::string>> env, std::string cwd,
                            long open_file_limit) {
  ServiceOptions options;
  options.env = std::move(env);
  options.cwd = std::move(cwd);
  options.open_file_limit = open_file_limit;
  return options;
}

}  // namespace

Service::Service(std::vector<std::pair<std::string, std::string>> env, std::string cwd,
                 long open_file_limit)
    : Service(options_with(std::move(env), std::move(cwd), open_file_limit)) {}

Service::Service(ServiceOptions options) {
  bool port_given = false;
  // A port fixed by the caller rules out a retry, because each attempt would meet the same address
  // again.
  for (const auto& entry : options.env) port_given |= entry.first == "VORN_ADAPTER_ADDR";
  // A port found free can be taken before the service binds it (by another test's service,
  // or as the local port of some client connection); the service then starts on another.
  constexpr int ATTEMPTS = 5;
  for (int attempt = 1;; ++attempt) {
    std::string failure;
    if (start(options, failure)) return;
    // The cause is recognised only by this text in the service's standard error. If that wording
    // changes, a taken port fails at the first attempt.
    bool port_taken = failure.find("Address already in use") != std::string::npos;
    if (port_given || !port_taken || attempt == ATTEMPTS) {
      throw std::runtime_error("vorn_adapter printed no ready line; standard error: " + failure);
    }
  }
}

// Makes one attempt. On failure it reaps the child, joins the reader and closes the stop pipe, so
// the constructor can call it again or throw; the destructor does not run for an object whose
// constructor threw.
bool Service::start(const ServiceOptions& options, std::string& failure) {
  port_ = free_port();
  std::string address = "127.0.0.1:" + std::to_string(port_);
  for (auto& entry : options.env) {
    // Follows the override that spawn_service will apply, so port_ names the port the child is
    // really told to use.
    if (entry.first == "VORN_ADAPTER_ADDR") port_ = port_of(entry.second);
  }
  int out_fd = -1;
  int err_fd = -1;
  stderr_pending_.clear();
  stderr_closed_ = false;
  // The pipe must exist before the thread starts, because the thread polls its read end.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = spawn_service(address, options, out_fd, err_fd);
  // Standard error is drained while the ready line is still awaited; otherwise a talkative service
  // could fill the pipe and block before printing that line.
  stderr_reader_ = std::thread([this, err_fd] { collect_stderr(err_fd); });
  std::string buffer;
  // Up to 60 seconds for the first line. After it the descriptor is closed and standard output is
  // no longer read.
  bool got = fill_until_line(out_fd, buffer, 60000);
  ::close(out_fd);
  if (!got) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Joining the reader first makes the buffer complete and lets the next line read it without
    // the mutex.
    stop_stderr_reader();
    failure = stderr_pending_;
    return false;
  }
  ready_line_ = buffer.substr(0, buffer.find('\n'));
  return true;
}

Service::~Service() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  stop_stderr_reader();
}

// A child of the service (a language server) may still hold the pipe open, so the reader
// is told to stop instead of waiting for the end of the stream.
void Service::stop_stderr_reader() {
  // The order matters: wake the reader, join it, and only then close the pipe it polls. Setting
  // the ends to -1 makes a second call harmless.
  if (stop_pipe_[1] >= 0) {
    char byte = 0;
    (void)!::write(stop_pipe_[1], &byte, 1);
  }
  if (stderr_reader_.joinable()) stderr_reader_.join();
  for (int& fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// Runs on the reader thread and owns `fd`. What it reads is copied to the test's own standard
// error and also kept for read_stderr_line.
void Service::collect_stderr(int fd) {
  char chunk[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Poll has no timeout, so if standard error is quiet the stop pipe must have woken it. Pending
    // output is taken first even after the stop byte has arrived, which keeps the service's last
    // words.
    if (fds[0].revents == 0) break;  // told to stop
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::fwrite(chunk, 1, static_cast<size_t>(n), stderr);
    std::lock_guard<std::mutex> lock(stderr_mutex_);
    stderr_pending_.append(chunk, static_cast<size_t>(n));
    stderr_changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard<std::mutex> lock(stderr_mutex_);
  // Set under the mutex and announced, so that a test waiting for a line wakes at the end of the
  // stream rather than at its timeout.
  stderr_closed_ = true;
  stderr_changed_.notify_all();
}

std::optional<std::string> Service::read_stderr_line(int timeout_ms) {
  std::unique_lock<std::mutex> lock(stderr_mutex_);
  bool ready = stderr_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
    // Once the stream has closed, complete lines are still handed out one by one. A last piece
    // without a line feed is not returned.
    return stderr_pending_.find('\n') != std::string::npos || stderr_closed_;
  });
  size_t at = stderr_pending_.find('\n');
  if (!ready || at == std::string::npos) return std::nullopt;
  std::string line = stderr_pending_.substr(0, at);
  stderr_pending_.erase(0, at + 1);
  return line;
}

// Lines that do not match are consumed and lost to later calls. The timeout applies to each line
// anew: with 1000 ms, two other lines arriving after 900 ms each allow a total wait of 2800 ms.
std::optional<std::string> Service::stderr_line_starting(std::string_view prefix, int timeout_ms) {
  while (std::optional<std::string> line = read_stderr_line(timeout_ms)) {
    if (line->starts_with(prefix)) return line;
  }
  return std::nullopt;
}

bool Service::running() const {
  int status;
  // With WNOHANG, waitpid returns 0 only while the child has not ended, so the test does not
  // block.
  return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

namespace {

// Runs as nobody, from a copy of the program in `copy` when the tests run as root.
ServiceOptions unprivileged(const TempTree& copy) {
  ServiceOptions options;
  options.as_nobody = true;
  // Root can run a program from a directory that nobody cannot enter, hence the copy. Its
  // directory and file are opened to others with mode 0755 before the service starts. Other users
  // run the built program directly.
  if (::geteuid() == 0) {
    ::chmod(copy.path().c_str(), 0755);
    options.program = copy.join("vorn_adapter");
    std::filesystem::copy_file(VORN_ADAPTER_PATH, options.program);
    ::chmod(options.program.c_str(), 0755);
  }
  return options;
}

}  // namespace

// The options are built from the path of copy_, so copy_ has to be constructed before service_.
UnprivilegedService::UnprivilegedService() : service_(unprivileged(copy_)) {}

Exit run_until_exit(std::optional<std::string> address, int timeout_ms) {
  return run_until_exit(std::move(address), ServiceOptions{}, timeout_ms);
}

Exit run_until_exit(std::optional<std::string> address, const ServiceOptions& options,
                    int timeout_ms) {
  int out_fd = -1;
  int err_fd = -1;
  pid_t pid = spawn_service(address, options, out_fd, err_fd);
  Exit exit;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  // Both streams are read in turn as they become ready, so a child filling one pipe is not stuck
  // while the other is being awaited.
  std::string* sinks[2] = {&exit.out, &exit.err};
  int open_count = 2;
  while (open_count > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        // Poll ignores a negative descriptor, which takes a finished stream out of the loop while
        // the other goes on.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      sinks[i]->append(chunk, static_cast<size_t>(n));
    }
  }
  // A stream still open here means the deadline passed. The output read so far is returned either
  // way.
  bool timed_out = open_count > 0;
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 stands for a timeout as well as for death by a signal; a normal exit gives its own status.
  exit.status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit;
}

long Service::rss_kib() const { return test_support::status_kib(pid_, "VmRSS"); }

Connection::Connection(uint16_t port) : Connection("127.0.0.1", port) {}

Connection::Connection(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (status != 0) {
    throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(status));
  }
  std::string failure = "no address";
  // Tries the resolved addresses in turn, so a name that yields both IPv6 and IPv4 connects even
  // if the service listens on just one of them.
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      fd_ = fd;
      break;
    }
    // Saved before close, which may change errno. If no address works, the last failure is the one
    // reported.
    failure = std::strerror(errno);
    if (fd >= 0) ::close(fd);
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) throw std::runtime_error("connect to " + host + " failed: " + failure);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, and so into the exception
    // below, instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> Connection::read_line(int timeout_ms) {
  // After a timeout the part of the line already received stays in pending_, and a later call
  // completes it.
  if (!fill_until_line(fd_, pending_, timeout_ms)) return std::nullopt;
  size_t at = pending_.find('\n');
  std::string line = pending_.substr(0, at);
  pending_.erase(0, at + 1);
  return line;
}

std::string Connection::read_all(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // Starts with what earlier line reads left over, then collects until the peer closes or the
  // deadline passes; the result does not tell which of the two happened.
  std::string all = std::move(pending_);
  pending_.clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(chunk, static_cast<size_t>(n));
  }
  return all;
}

// Closes the sending half only: the peer sees the end of the requests while its answers can still
// be read.
void Connection::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

uint16_t Connection::local_port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

std::string envelope_line(std::string_view action, const nlohmann::json& payload,
                          std::string_view request_id, std::string_view trace_id,
                          std::optional<std::string> session_id) {
  nlohmann::json e = {{"version", "v0"},   {"request_id", request_id}, {"trace_id", trace_id},
                      {"source", "test"},  {"target", "vorn"},         {"action", action},
                      {"payload", payload}};
  // Without a session id the key is left out altogether rather than sent as null.
  if (session_id) e["session_id"] = *session_id;
  // dump() without indentation escapes line feeds inside strings, so the envelope is one line; the
  // caller adds the final line feed.
  return e.dump();
}

nlohmann::json exchange(Connection& connection, const std::string& line) {
  connection.send(line + "\n");
  std::optional<std::string> answer = connection.read_line();
  // No answer in time becomes a JSON null, whereas an answer that is not JSON makes parse throw.
  if (!answer) return nullptr;
  return nlohmann::json::parse(*answer);
}

}  // namespace harness
