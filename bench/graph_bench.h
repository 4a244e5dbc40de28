// What the graph.calls benchmarks share: timing, CPU pinning, running a helper program and
// one exchange with the service.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "tests/harness.h"

namespace graph_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the sort leaves the caller's order alone. An even count averages the two middle
// values: {4, 1, 3, 2} gives 2.5. `values` must not be empty, because n / 2 - 1 would wrap around.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Moves the calling thread (and so what it starts later) to the CPUs of `list`, written as
// taskset takes it ("2,6", "2-7"); an empty list leaves it where it is.
inline void pin_to(const std::string& list) {
  if (list.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  std::stringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ',')) {
    std::size_t dash = part.find('-');
    int first = std::atoi(part.c_str());
    int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  }
  if (::sched_setaffinity(0, sizeof set, &set) != 0) {
    std::perror("sched_setaffinity");
    std::exit(2);
  }
}

// The CPU lists of the environment: SERVICE_CPUS for the service and the references,
// CLIENT_CPUS for the timing client (bench/common.sh sets both; empty: unpinned).
inline std::string service_cpus() {
  const char* v = std::getenv("SERVICE_CPUS");
  return v ? v : "";
}
inline std::string client_cpus() {
  const char* v = std::getenv("CLIENT_CPUS");
  return v ? v : "";
}

// Runs `argv` on the CPUs of `cpus` (see pin_to) and returns its standard output; exits the
// bench when it fails.
inline std::string run_and_capture(std::vector<std::string> argv, const std::string& cpus = "") {
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  pid_t pid = ::fork();
  if (pid == 0) {
    pin_to(cpus);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(out[0], chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(2);
  }
  return text;
}

// The envelope line (line feed included) asking the service `action` with `payload`.
inline std::string request_line(const std::string& action, const json::Value& payload) {
  json::Value envelope = {{"action", action},  {"payload", payload}, {"request_id", "b"},
                          {"source", "bench"}, {"target", "vorn"},   {"trace_id", "bench"},
                          {"version", "v0"}};
  return envelope.dump() + "\n";
}

// One round trip as a client sees it: from sending `line` to having read the whole answer
// line, which is kept (without its line feed) for checking after the clock has stopped.
struct RoundTrip {
  double ms = 0;
  std::string answer;
};

inline RoundTrip round_trip(harness::Connection& connection, const std::string& line) {
  auto start = Clock::now();
  connection.send(line);
  std::optional<std::string> answer = connection.read_line();
  double ms = ms_since(start);
  if (!answer) {
    std::fprintf(stderr, "the service closed the connection\n");
    std::exit(2);
  }
  return {ms, std::move(*answer)};
}

// The "data" of an answer line; exits the bench when the answer is not ok.
inline json::Value answer_data(const std::string& line) {
  json::Parsed parsed = json::read_json(line);
  if (!parsed.ok() || parsed.value["status"] != "ok") {
    std::fprintf(stderr, "unexpected answer: %s\n", parsed.value.dump().c_str());
    std::exit(2);
  }
  return parsed.value["data"];
}

inline json::Value exchange(harness::Connection& connection, const std::string& action,
                            const json::Value& payload) {
  return answer_data(round_trip(connection, request_line(action, payload)).answer);
}

}  // namespace graph_bench
