// What the graph.calls benchmarks share: timing, running a helper program and one exchange
// with the service.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Runs `argv` and returns its standard output; exits the bench when it fails.
inline std::string run_and_capture(std::vector<std::string> argv) {
  int out[2];
  if (::pipe(out) != 0) std::exit(2);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    // These pointers refer to the strings in `argv`, which stay in place until execvp replaces the
    // process.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 makes the parent report a failure.
    _exit(127);
  }
  ::close(out[1]);
  std::string text;
  char chunk[4096];
  ssize_t n;
  // Reads to the end before waitpid: a child with more output than the pipe holds would otherwise
  // block forever while the parent waits for it.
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

// One line out and one line back, so the fixed request_id is enough. Any status but "ok" ends the
// bench with code 2.
inline json::Value exchange(harness::Connection& connection, const std::string& action,
                            const json::Value& payload) {
  json::Value envelope = {{"action", action},  {"payload", payload}, {"request_id", "b"},
                          {"source", "bench"}, {"target", "vorn"},   {"trace_id", "bench"},
                          {"version", "v0"}};
  connection.send(envelope.dump() + "\n");
  std::optional<std::string> line = connection.read_line();
  if (!line) {
    std::fprintf(stderr, "the service closed the connection\n");
    std::exit(2);
  }
  json::Parsed parsed = json::read_json(*line);
  if (!parsed.ok() || parsed.value["status"] != "ok") {
    std::fprintf(stderr, "unexpected answer: %s\n", parsed.value.dump().c_str());
    std::exit(2);
  }
  return parsed.value["data"];
}

}  // namespace graph_bench
