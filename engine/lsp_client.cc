#include "engine/lsp_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/proc_files.h"
#include "json/json_writer.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

const char TIMEOUT_TEXT[] = "LSP_TIMEOUT: no answer from language server before the deadline";
const char EOF_TEXT[] = "LSP_TIMEOUT: unexpected EOF from language server";
const char INVALID_LENGTH_TEXT[] = "LSP_INTERNAL: invalid content-length";
const char HEADER_TOO_LONG_TEXT[] = "LSP_INTERNAL: header longer than 65536 bytes";

Error system_error(int error_number) { return Error{system_error_text(error_number)}; }

// The longest single poll: a cancellation (CancelScope) is noticed within it.
constexpr long long POLL_SLICE_MS = 100;

// Milliseconds for one poll towards `left`.
int poll_slice(long long left) { return static_cast<int>(std::min(left, POLL_SLICE_MS)); }

// Waits until `fd` is ready for `events`; false when the deadline passed first.
Result<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    if (cancel_requested()) return Error{std::string(CANCELLED_TEXT)};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, poll_slice(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return system_error(errno);
  }
}

// Writes all of `bytes`, waiting for room in the pipe until `deadline` and absorbing what
// the server writes meanwhile into `drain`.
Result<Done> write_all(int fd, std::string_view bytes, Clock::time_point deadline,
                       PipeReader* drain) {
  bool drain_open = drain != nullptr && drain->fd() >= 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Error{"failed to write whole buffer"};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return system_error(errno);
    while (true) {
      if (cancel_requested()) return Error{std::string(CANCELLED_TEXT)};
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Error{TIMEOUT_TEXT, ErrorKind::server_timeout};
      bool absorbing = drain_open && drain->can_absorb();
      pollfd p[2] = {{fd, POLLOUT, 0}, {absorbing ? drain->fd() : -1, POLLIN, 0}};
      int ready = ::poll(p, 2, poll_slice(left));
      if (ready < 0 && errno != EINTR) return system_error(errno);
      if (ready <= 0) continue;
      if (p[1].revents != 0) {
        Result<bool> more = drain->absorb();
        if (!more) return more.error();
        drain_open = *more;
      }
      if (p[0].revents != 0) break;
    }
  }
  return Done{};
}

// The value of a "Content-Length" header: an optional "+" and one or more digits that fit
// in 64 bits; 0 for anything else.
uint64_t parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// True when `message` is the response to request `id`: an object without "method" whose
// "id" is a non-negative integer equal to `id`.
bool answers(const json::Value& message, uint64_t id) {
  if (!message.is_object() || message.contains("method")) return false;
  auto it = message.find("id");
  if (it == message.end()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() == id;
  if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    return v >= 0 && static_cast<uint64_t>(v) == id;
  }
  return false;
}

// How long a silence lasts before the server's processes are looked at.
constexpr std::chrono::milliseconds BUSY_LOOK_AFTER{1000};

// The processor time that shows a silent server at work over `window`: a tenth of it, in
// clock ticks (at least one). An idle server's timers use far less.
uint64_t busy_ticks(std::chrono::milliseconds window) {
  static const long per_second = ::sysconf(_SC_CLK_TCK);
  uint64_t ticks = static_cast<uint64_t>(std::max<int64_t>(window.count(), 0)) *
                   static_cast<uint64_t>(per_second > 0 ? per_second : 100) / 10000;
  return std::max<uint64_t>(ticks, 1);
}

// Tokens of open progress reports kept at most; a server that opens more is not trusted to
// be working on all of them.
constexpr std::size_t MAX_OPEN_PROGRESS = 64;

// A process id this client may signal or wait for: a real process, never 0 or -1 (or 1,
// init), whose negation would reach the caller's group or every process.
bool is_owned_id(pid_t id) { return id > 1; }

// Sends `signal` to every process of the group `group`; nothing unless `group` is an owned id.
void signal_group(pid_t group, int signal) {
  if (is_owned_id(group)) ::kill(-group, signal);
}

// True when a process of the group `group` is still running: one that is not a zombie.
// Processes whose parent has gone are reaped by whoever adopts them, which may take a
// while; a zombie no longer writes anything, so it does not count.
bool group_has_running_member(pid_t group) {
  return any_process([&](const ProcessStatus& p) {
    return p.group == group && p.state != 'Z' && p.state != 'X';
  });
}

// True once no process of the group `group` is running.
bool wait_group_stopped(pid_t group, Clock::time_point deadline) {
  if (!is_owned_id(group)) return true;
  while (group_has_running_member(group)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Kills the process `child` and waits for it; nothing unless `child` is an owned id.
void kill_and_reap(pid_t child) {
  if (!is_owned_id(child)) return;
  ::kill(child, SIGKILL);
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// A server's helper that leaves its process group (a new session) escapes the group's
// SIGKILL; as a child subreaper this process adopts it once the server is gone, and can end
// it. Set once, before the first server starts.
void become_subreaper_once() {
  static const bool done = [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    return true;
  }();
  (void)done;
}

// Ends and reaps the processes this process adopted from a server whose environment held
// `tmp_entry` (its private TMPDIR): the helpers that escaped the group's SIGKILL. Each one
// killed hands its own children to this process too, so it looks again until none is left.
void end_adopted_helpers(const std::string& tmp_entry) {
  const pid_t self = ::getpid();
  for (int round = 0; round < 64; ++round) {
    std::vector<pid_t> adopted;
    any_process([&](const ProcessStatus& p) {
      if (p.parent == self && p.state != 'Z' && environment_has(p.pid, tmp_entry)) {
        adopted.push_back(p.pid);
      }
      return false;
    });
    if (adopted.empty()) return;
    for (pid_t pid : adopted) kill_and_reap(pid);
  }
}

// The servers this process started and has not reaped yet, which only their own clients
// wait for. Any thread.
std::mutex servers_mutex;
std::set<pid_t> live_servers;
std::size_t spawns_in_progress = 0;  // ServerSpawnHold objects alive; guarded as above

void note_server(pid_t pid, bool live) {
  if (!is_owned_id(pid)) return;
  std::lock_guard lock(servers_mutex);
  if (live) {
    live_servers.insert(pid);
  } else {
    live_servers.erase(pid);
  }
}

// Reaps the ended processes this process adopted: as a subreaper it becomes the parent of a
// server's helpers once the server is gone, and nobody else waits for them. Servers that
// other clients still wait for are left to them.
void reap_adopted() {
  const pid_t self = ::getpid();
  std::vector<pid_t> ended;
  any_process([&](const ProcessStatus& p) {
    if (p.parent == self && (p.state == 'Z' || p.state == 'X')) ended.push_back(p.pid);
    return false;
  });
  for (pid_t pid : ended) {
    {
      // A server being started may have ended before it was noted: its client waits for it.
      std::lock_guard lock(servers_mutex);
      if (spawns_in_progress != 0) return;
      if (live_servers.count(pid) != 0) continue;
    }
    int status;
    while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
    }
  }
}

// SIGPIPE would end the whole process when a server closes its standard input; a failed
// write reports EPIPE instead.
void ignore_sigpipe_once() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

ServerSpawnHold::ServerSpawnHold() {
  std::lock_guard lock(servers_mutex);
  ++spawns_in_progress;
}

ServerSpawnHold::~ServerSpawnHold() {
  std::lock_guard lock(servers_mutex);
  --spawns_in_progress;
}

Result<bool> PipeReader::fill(Clock::time_point deadline) {
  begin_ = end_ = 0;
  if (absorbed_begin_ < absorbed_.size()) {
    end_ = std::min(sizeof buffer_, absorbed_.size() - absorbed_begin_);
    std::memcpy(buffer_, absorbed_.data() + absorbed_begin_, end_);
    absorbed_begin_ += end_;
    if (absorbed_begin_ == absorbed_.size()) {
      absorbed_.clear();
      absorbed_.shrink_to_fit();
      absorbed_begin_ = 0;
    }
    return true;
  }
  while (true) {
    Result<bool> ready = wait_ready(fd_, POLLIN, deadline);
    if (!ready) return ready.error();
    if (!*ready) return Error{TIMEOUT_TEXT, ErrorKind::server_timeout};
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) return false;
    if (errno != EINTR && errno != EAGAIN) return system_error(errno);
  }
}

Result<bool> PipeReader::absorb() {
  char chunk[8192];
  while (true) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      absorbed_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EAGAIN) return true;
    if (errno != EINTR) return system_error(errno);
  }
}

bool PipeReader::has_input_within(std::chrono::milliseconds wait) const {
  if (begin_ != end_ || absorbed_begin_ < absorbed_.size()) return true;
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

Result<std::string> PipeReader::read_line(Clock::time_point deadline, std::size_t max_bytes) {
  std::string line;
  while (true) {
    if (begin_ == end_) {
      Result<bool> more = fill(deadline);
      if (!more) return more.error();
      if (!*more) return line;
    }
    const char* start = buffer_ + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    std::size_t take =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - begin_;
    if (line.size() + take > max_bytes) return Error{HEADER_TOO_LONG_TEXT};
    line.append(start, take);
    begin_ += take;
    if (nl) return line;
  }
}

Result<std::string> PipeReader::read_exact(uint64_t size, Clock::time_point deadline) {
  std::string bytes(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    if (begin_ == end_) {
      Result<bool> more = fill(deadline);
      if (!more) return more.error();
      if (!*more) return Error{"failed to fill whole buffer"};
    }
    std::size_t take = std::min<std::size_t>(end_ - begin_, size - filled);
    std::memcpy(bytes.data() + filled, buffer_ + begin_, take);
    begin_ += take;
    filled += take;
  }
  return bytes;
}

Result<Done> write_lsp_message(int fd, const json::Value& message, Clock::time_point deadline,
                               PipeReader* drain) {
  std::string body;
  body.reserve(128);
  json::append_compact(body, message);
  std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  Result<Done> written = write_all(fd, header, deadline, drain);
  if (!written) return written;
  return write_all(fd, body, deadline, drain);
}

Result<json::Value> read_lsp_message(PipeReader& reader, Clock::time_point deadline) {
  uint64_t content_length = 0;
  std::size_t header_left = LSP_MAX_HEADER_BYTES;
  while (true) {
    Result<std::string> line = reader.read_line(deadline, header_left);
    if (!line) return line.error();
    if (line->empty()) return Error{EOF_TEXT, ErrorKind::server_timeout};
    header_left -= line->size();
    if (!is_valid_utf8(*line)) return Error{std::string(INVALID_UTF8_TEXT)};
    std::string_view trimmed = trim_white_space(*line);
    if (trimmed.empty()) break;
    std::string lower = ascii_lower(trimmed);
    static constexpr std::string_view NAME = "content-length:";
    if (lower.size() >= NAME.size() && lower.compare(0, NAME.size(), NAME) == 0) {
      content_length = parse_content_length(trim_white_space(trimmed.substr(NAME.size())));
    }
  }
  if (content_length == 0) return Error{INVALID_LENGTH_TEXT};
  if (content_length > LSP_MAX_CONTENT_LENGTH) {
    return Error{"LSP_INTERNAL: content-length " + std::to_string(content_length) +
                 " exceeds the limit of " + std::to_string(LSP_MAX_CONTENT_LENGTH) + " bytes"};
  }
  Result<std::string> body = reader.read_exact(content_length, deadline);
  if (!body) return body.error();
  json::Parsed parsed = json::read_json(*body);
  if (!parsed.ok()) return Error{parsed.error->text()};
  return std::move(parsed.value);
}

LspClient::LspClient(pid_t child, int reader_fd, int writer_fd, std::chrono::milliseconds timeout,
                     std::chrono::milliseconds ceiling, std::string private_tmp,
                     std::chrono::milliseconds shutdown)
    : child_(is_owned_id(child) ? child : 0),
      group_(child_),
      reader_(reader_fd),
      writer_(writer_fd),
      timeout_(timeout),
      shutdown_(shutdown),
      ceiling_(Clock::now() + ceiling),
      private_tmp_(std::move(private_tmp)) {
  ignore_sigpipe_once();
  become_subreaper_once();
  note_server(child_, true);
}

LspClient::LspClient(LspClient&& other) noexcept
    : child_(std::exchange(other.child_, 0)),
      group_(std::exchange(other.group_, 0)),
      reader_(std::exchange(other.reader_, PipeReader(-1))),
      writer_(std::exchange(other.writer_, -1)),
      next_id_(other.next_id_),
      timeout_(other.timeout_),
      shutdown_(other.shutdown_),
      ceiling_(other.ceiling_),
      private_tmp_(std::exchange(other.private_tmp_, {})),
      open_progress_(std::exchange(other.open_progress_, {})),
      broken_(other.broken_),
      input_closed_(other.input_closed_),
      write_failure_(std::move(other.write_failure_)),
      ended_marker_(std::move(other.ended_marker_)),
      out_of_memory_marker_(std::move(other.out_of_memory_marker_)),
      engine_ended_(std::move(other.engine_ended_)),
      out_of_memory_logged_(other.out_of_memory_logged_) {}

LspClient& LspClient::operator=(LspClient&& other) noexcept {
  if (this != &other) {
    release();
    child_ = std::exchange(other.child_, 0);
    group_ = std::exchange(other.group_, 0);
    reader_ = std::exchange(other.reader_, PipeReader(-1));
    writer_ = std::exchange(other.writer_, -1);
    next_id_ = other.next_id_;
    timeout_ = other.timeout_;
    shutdown_ = other.shutdown_;
    ceiling_ = other.ceiling_;
    private_tmp_ = std::exchange(other.private_tmp_, {});
    open_progress_ = std::exchange(other.open_progress_, {});
    broken_ = other.broken_;
    input_closed_ = other.input_closed_;
    write_failure_ = std::move(other.write_failure_);
    ended_marker_ = std::move(other.ended_marker_);
    out_of_memory_marker_ = std::move(other.out_of_memory_marker_);
    engine_ended_ = std::move(other.engine_ended_);
    out_of_memory_logged_ = other.out_of_memory_logged_;
  }
  return *this;
}

LspClient::~LspClient() { release(); }

void LspClient::end_in_order(Clock::time_point deadline) {
  if (!exchange("shutdown", nullptr, false, deadline)) return;
  json::Value exit = {{"jsonrpc", "2.0"}, {"method", "exit"}};
  if (!write_lsp_message(writer_, exit, deadline, &reader_)) return;
  while (Clock::now() < deadline) {
    int status;
    pid_t done = ::waitpid(child_, &status, WNOHANG);
    if (done == child_ || (done < 0 && errno != EINTR)) {
      note_server(child_, false);
      child_ = 0;  // reaped; helpers it started may still be in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The server may have started helpers of its own; they share its process group, so the
// whole group goes before the leader is reaped, and the temporary folder after the group.
void LspClient::release() {
  if (is_owned_id(child_) && !broken_ && writer_ >= 0) {
    end_in_order(Clock::now() + shutdown_);
  }
  signal_group(group_, SIGKILL);
  kill_and_reap(child_);
  note_server(child_, false);
  child_ = 0;
  if (writer_ >= 0) ::close(writer_);
  writer_ = -1;
  if (reader_.fd() >= 0) ::close(reader_.fd());
  reader_ = PipeReader(-1);
  // Killed helpers go asynchronously; one still writing could recreate a file. Once the
  // group is gone, the helpers that had left it are this process's to end.
  wait_group_stopped(group_, Clock::now() + LSP_SHUTDOWN_BOUND);
  if (!private_tmp_.empty()) end_adopted_helpers("TMPDIR=" + private_tmp_);
  // A client that never had a server (or was moved from) adopted nothing.
  if (is_owned_id(group_)) reap_adopted();
  if (!private_tmp_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(private_tmp_, ignored);
    private_tmp_.clear();
  }
  group_ = 0;
}

std::string LspClient::ended_how(std::chrono::milliseconds bound) {
  if (!is_owned_id(child_)) return {};
  Clock::time_point deadline = Clock::now() + bound;
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(child_, &status, WNOHANG);
    if (done == child_) {
      note_server(child_, false);
      child_ = 0;
      if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
      if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
      return "ended";
    }
    if (done < 0 && errno == ECHILD) {
      // Waited for already (a reaping of adopted processes got to it first): it is gone.
      note_server(child_, false);
      child_ = 0;
      return "ended";
    }
    if ((done < 0 && errno != EINTR) || Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LspClient::take_server_message(const json::Value& message, Clock::time_point deadline) {
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  auto params = message.find("params");
  if (*method == "window/logMessage" && params != message.end() && params->is_object()) {
    note_log(*params);
    return;
  }
  if (*method == "$/progress" && params != message.end() && params->is_object()) {
    auto token = params->find("token");
    auto value = params->find("value");
    if (token == params->end() || value == params->end() || !value->is_object()) return;
    auto kind = value->find("kind");
    if (kind == value->end()) return;
    std::string key = json::write_compact(*token);
    if (*kind == "begin" && open_progress_.size() < MAX_OPEN_PROGRESS) open_progress_.insert(key);
    if (*kind == "end") open_progress_.erase(key);
    return;
  }
  auto id = message.find("id");
  if (id == message.end()) return;
  json::Value answer = {{"id", *id}, {"jsonrpc", "2.0"}, {"result", nullptr}};
  if (*method == "workspace/configuration") {
    // No settings of the client's own: one null per item asked, the server's defaults.
    std::size_t asked = 0;
    if (params != message.end() && params->is_object()) {
      auto items = params->find("items");
      if (items != params->end() && items->is_array()) asked = items->size();
    }
    answer["result"] = json::Value::array();
    for (std::size_t i = 0; i < asked; ++i) answer["result"].push_back(nullptr);
  } else if (*method != "window/workDoneProgress/create") {
    return;
  }
  // A failed write is kept: the next write fails the same way.
  (void)write(answer, deadline);
}

void LspClient::note_log(const json::Value& params) {
  auto text = params.find("message");
  if (text == params.end() || !text->is_string()) return;
  const std::string& message = text->get_ref<const std::string&>();
  if (!out_of_memory_marker_.empty() && message.find(out_of_memory_marker_) != std::string::npos) {
    out_of_memory_logged_ = true;
  }
  if (ended_marker_.empty() || engine_ended_) return;
  std::size_t at = message.find(ended_marker_);
  if (at == std::string::npos) return;
  std::size_t end = std::min(message.find('\n', at), message.size());
  engine_ended_ = message.substr(at, std::min<std::size_t>(end - at, 200));
}

std::optional<Error> LspClient::engine_failure() const {
  if (!engine_ended_) return std::nullopt;
  std::string text = "LSP_INTERNAL: the server's engine ended: " + *engine_ended_;
  if (out_of_memory_logged_) text += " (it ran out of memory)";
  return Error{std::move(text)};
}

Result<Done> LspClient::write(const json::Value& message, Clock::time_point deadline) {
  if (input_closed_) return Done{};
  if (write_failure_) return *write_failure_;
  Result<Done> written = write_lsp_message(writer_, message, deadline, &reader_);
  if (!written) {
    broken_ = true;
    if (written.error().text == system_error_text(EPIPE) &&
        reader_.has_input_within(SERVER_EXIT_WAIT)) {
      input_closed_ = true;
      return Done{};
    }
    write_failure_ = written.error();
  }
  return written;
}

Result<bool> LspClient::wait_for_input(Clock::time_point deadline) const {
  while (true) {
    if (cancel_requested()) return Error{std::string(CANCELLED_TEXT)};
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (reader_.has_input_within(std::chrono::milliseconds(poll_slice(left)))) return true;
  }
}

Result<bool> LspClient::wait_while_working(Clock::time_point deadline, Clock::time_point ceiling) {
  // The processes are looked at only in a silence longer than this, so that quick answers
  // cost no walk of /proc.
  Clock::time_point since = std::min(deadline, Clock::now() + std::min(BUSY_LOOK_AFTER, timeout_ / 4));
  Result<bool> input = wait_for_input(since);
  if (!input || *input) return input;
  since = Clock::now();
  uint64_t worked = group_cpu_ticks(group_);
  while (true) {
    input = wait_for_input(deadline);
    if (!input || *input) return input;
    Clock::time_point now = Clock::now();
    uint64_t now_worked = group_cpu_ticks(group_);
    auto window = std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
    if (now >= ceiling || now_worked <= worked || now_worked - worked < busy_ticks(window)) {
      return false;
    }
    worked = now_worked;
    since = now;
    deadline = std::min(ceiling, now + timeout_);
  }
}

Result<json::Value> LspClient::exchange(std::string_view method, json::Value params,
                                        bool idle_bound, Clock::time_point ceiling) {
  uint64_t id = next_id_++;
  auto next_deadline = [&] {
    if (!idle_bound || !open_progress_.empty()) return ceiling;
    return std::min(ceiling, Clock::now() + timeout_);
  };
  json::Value message = json::Value::object();
  message["id"] = id;
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  // Any failure but an error answer leaves the stream at an unknown place.
  auto fail = [&](const Error& error) -> Result<json::Value> {
    broken_ = true;
    return error;
  };
  if (std::optional<Error> ended = engine_failure()) return fail(*ended);
  Result<Done> written = write(message, next_deadline());
  if (!written) return fail(written.error());
  while (true) {
    if (idle_bound) {
      Result<bool> input = wait_while_working(next_deadline(), ceiling);
      if (!input) return fail(input.error());
      if (!*input) return fail(Error{TIMEOUT_TEXT, ErrorKind::server_timeout});
    }
    // A message has begun: the rest of it is waited for within a silence bound of its own.
    Clock::time_point deadline = next_deadline();
    Result<json::Value> incoming = read_lsp_message(reader_, deadline);
    if (!incoming) return fail(incoming.error());
    if (!answers(*incoming, id)) {
      // A server gone while it is answered may still have sent the response: keep reading;
      // the failed write fails the next one.
      if (incoming->is_object()) take_server_message(*incoming, deadline);
      continue;
    }
    // What a server answers once its engine has ended says nothing.
    if (std::optional<Error> ended = engine_failure()) return fail(*ended);
    if (auto error = incoming->find("error"); error != incoming->end()) {
      return Error{"LSP_INTERNAL: " + json::write_compact(*error)};
    }
    if (auto result = incoming->find("result"); result != incoming->end()) return *result;
    return json::Value();
  }
}

Result<json::Value> LspClient::request(std::string_view method, json::Value params) {
  return exchange(method, std::move(params), true, ceiling_);
}

Result<Done> LspClient::notify(std::string_view method, json::Value params) {
  json::Value message = json::Value::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return write(message, std::min(ceiling_, Clock::now() + timeout_));
}

}  // namespace engine
