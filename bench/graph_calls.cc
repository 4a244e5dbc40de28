// graph.calls round trips through the built service against a raw language-server client
// (bench/graph_reference.mjs: the same pinned typescript-language-server, the same
// messages), in both modes, measured in the same run, round after round:
//   uncached: every query of the service follows a change to a file of its own in the tree,
//             so it asks anew; reference: one run of the raw client, from starting its server
//             to the answer. The textual mode starts its server for each query; the
//             call_hierarchy mode keeps one warm, so a new service's first query (one per
//             round) is set beside that start, and the kept service's later rounds beside the
//             raw client asking its warm server;
//   cached:   the same query again (CACHED_RUNS of them per round), each answer the computed
//             one byte for byte; references: the raw client asking its warm server again
//             (workspace/symbol and the mode's requests: what a client that keeps its server
//             gets), and the service's own cached "symbol.lookup" round trip on the same root
//             (target: at most 1.1 times it). Both round trips are timed alike: from sending
//             the prepared line to having read the whole answer line, parsing left out.
// The modes: textual (workspace/symbol + textDocument/references) and call_hierarchy
// (workspace/symbol + prepareCallHierarchy + incomingCalls), both at depth 1.
//
//   opening: on LARGE_ROOT (when given), the reference exchange with the files that mention
//             LARGE_SYMBOL open (what the service opens) against the same exchange with only
//             the first script file open, and the count of files opened.
//
// The service and the references run on SERVICE_CPUS, this client on CLIENT_CPUS (taskset
// lists; unpinned when unset).
//
// Usage: bench_graph_calls VORN_ADAPTER REFERENCE_SCRIPT ROOT SYMBOL [ROUNDS
//        [CACHED_RUNS [LARGE_ROOT LARGE_SYMBOL]]]
// Only 127.0.0.1 is used; the service is started on a free port and killed at the end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/graph_bench.h"
#include "engine/language_server.h"
#include "engine/project_fingerprint.h"
#include "engine/script_files.h"
#include "engine/tree_walk.h"
#include "json/json_reader.h"
#include "tests/harness.h"
#include "tests/processes.h"

namespace {

using namespace graph_bench;

// The descriptor the service uses for a TypeScript tree.
const engine::LanguageServer& typescript() { return *engine::find_language_server("typescript"); }

// The first script file as the service chooses it, alone; none when there is none.
std::vector<std::string> first_script_file_only(const std::string& root) {
  std::optional<std::string> first = engine::first_script_file(typescript(), root);
  return first ? std::vector<std::string>{*first} : std::vector<std::string>{};
}

// The files the service opens for the query: all that mention the symbol.
std::vector<std::string> files_to_open(const std::string& root, const std::string& symbol) {
  std::vector<std::string> files;
  engine::for_each_matching_file(typescript(), root, symbol, [&](const std::string& path, std::string_view) {
    files.push_back(path);
    return true;
  });
  return files.empty() ? first_script_file_only(root) : files;
}

// One run of the reference client opening `files`, in `mode`, asking `repeat` more times.
json::Value run_reference(const std::string& reference, const std::string& root,
                          const std::string& symbol, const std::vector<std::string>& files,
                          const std::string& mode = "textual", int repeat = 0) {
  std::vector<std::string> argv = {"node",          reference, "--mode", mode, "--repeat",
                                   std::to_string(repeat), root,     symbol};
  argv.insert(argv.end(), files.begin(), files.end());
  return json::read_json(run_and_capture(argv, service_cpus())).value;
}

std::vector<double> numbers(const json::Value& list) {
  std::vector<double> out;
  for (const json::Value& v : list) out.push_back(v.get<double>());
  return out;
}

// "  LABEL  OURS ms  NAME REF ms  RATIO (target ...)" as bench/common.sh prints it.
void report(const char* label, double ours, const char* name, double ref, double target) {
  double ratio = ours / ref;
  char verdict[64];
  if (target > 0) {
    std::snprintf(verdict, sizeof verdict, "target ≤ %g×: %s", target,
                  ratio <= target ? "met" : "not met");
  } else {
    std::snprintf(verdict, sizeof verdict, "no target");
  }
  std::printf("  %-38s %10.3f ms   %-12s %10.3f ms   %7.3f×  (%s)\n", label, ours, name, ref, ratio,
              verdict);
  std::fflush(stdout);
}

// What opening the files that mention the query costs on `root`: the reference exchange with
// those files against the same exchange with only the first script file open.
void opening_cost(const std::string& reference, const std::string& root, const std::string& symbol,
                  int runs) {
  std::size_t script_files = 0;
  engine::walk_tree(root, [&](const engine::WalkEntry& entry) {
    script_files += engine::is_script_file(typescript(), entry);
    return true;
  });
  auto start = Clock::now();
  std::vector<std::string> matching = files_to_open(root, symbol);
  double select_ms = ms_since(start);
  std::vector<double> with_matching, first_only;
  std::size_t refs_matching = 0, refs_first = 0;
  for (int i = 0; i < runs; ++i) {
    json::Value a = run_reference(reference, root, symbol, matching);
    with_matching.push_back(a["ms"].get<double>());
    refs_matching = a["references"].get<std::size_t>();
    json::Value b = run_reference(reference, root, symbol, first_script_file_only(root));
    first_only.push_back(b["ms"].get<double>());
    refs_first = b["references"].get<std::size_t>();
  }
  double m = median(with_matching), f = median(first_only);
  std::printf("opening the files that mention \"%s\" in %s (%zu script files):\n", symbol.c_str(),
              root.c_str(), script_files);
  std::printf("  selecting them: %.1f ms; %zu files opened\n", select_ms, matching.size());
  std::printf("  exchange with them open: median %.1f ms over %d runs, %zu references\n", m, runs,
              refs_matching);
  std::printf("  reference, only the first script file open: median %.1f ms, %zu references\n", f,
              refs_first);
  std::printf("  ratio %.3f\n", m / f);
}

// The milliseconds of one "symbol.lookup" round trip, whatever it answers (the scanner finds
// no symbols in TypeScript sources: "symbol not found" is a full lookup of the index too).
double lookup_ms(harness::Connection& connection, const std::string& line) {
  return round_trip(connection, line).ms;
}

// The milliseconds of one cached "graph.calls" round trip, timed as lookup_ms() times a
// lookup; exits when the answer is not `expected`, byte for byte.
double cached_graph_ms(harness::Connection& connection, const std::string& line,
                       const std::string& expected) {
  RoundTrip trip = round_trip(connection, line);
  if (trip.answer != expected) {
    std::fprintf(stderr, "a cached answer changed: %s\n", trip.answer.c_str());
    std::exit(2);
  }
  return trip.ms;
}

// Both timings of one mode: the service's and the raw client's, uncached and cached, and
// the service's cached lookup taking turns with its cached graph.calls.
void time_mode(const harness::ServiceOptions& options, harness::Connection& connection,
               const std::string& reference, const std::string& root, const std::string& symbol,
               const std::vector<std::string>& files, const std::string& mode, int rounds,
               int cached_runs) {
  json::Value payload = {{"path", root}, {"symbol", symbol}, {"depth", 1}};
  if (mode != "textual") payload["mode"] = mode;
  const std::string graph_line = request_line("graph.calls", payload);
  const std::string lookup = request_line("symbol.lookup", {{"path", root}, {"symbol", symbol}});
  const std::string touched = root + "/vorn-bench-touch.ts";
  std::vector<double> ours_cold, ours_first, ref_cold, ours_cached, ref_warm, lookups;
  std::size_t edges = 0, references = 0;
  auto reference_run = [&] {
    json::Value out = run_reference(reference, root, symbol, files, mode, cached_runs);
    ref_cold.push_back(out["ms"].get<double>());
    ref_warm.push_back(median(numbers(out["warm_ms"])));
    references = out["references"].get<std::size_t>();
  };
  // The first query of a new service, which starts its server (the kept service's server
  // stays warm after its first round); done once the service and its servers are gone.
  auto first_query = [&] {
    std::vector<pid_t> started;
    {
      pin_to(service_cpus());
      harness::Service first_service(options);
      pin_to(client_cpus());
      harness::Connection first_connection(first_service.port());
      exchange(first_connection, "system.warmup", {{"path", root}});
      ours_first.push_back(round_trip(first_connection, graph_line).ms);
      started = test_support::descendants_of(first_service.pid());
    }
    // Its servers end once their input closes; ones that linger are ended.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    for (int checks = 0; checks < 2000; ++checks) {
      std::vector<pid_t> left;
      for (const test_support::Process& p : test_support::live_processes()) {
        if (std::find(started.begin(), started.end(), p.pid) != started.end()) left.push_back(p.pid);
      }
      if (left.empty()) break;
      if (Clock::now() > deadline) {
        for (pid_t pid : left) ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  for (int round = 0; round < rounds; ++round) {
    // The two take turns going first.
    if (mode != "textual" && round % 2) first_query();
    reference_run();
    if (mode != "textual" && round % 2 == 0) first_query();

    // A changed script file: the next query computes anew.
    std::ofstream(touched) << "export const vornBenchGeneration = " << round << ";\n";
    RoundTrip fresh = round_trip(connection, graph_line);
    ours_cold.push_back(fresh.ms);
    edges = answer_data(fresh.answer)["calls"].size();
    lookup_ms(connection, lookup);
    auto cached_ms = [&] { return cached_graph_ms(connection, graph_line, fresh.answer); };
    for (int i = 0; i < cached_runs; ++i) {
      if (i % 2) {
        lookups.push_back(lookup_ms(connection, lookup));
        ours_cached.push_back(cached_ms());
      } else {
        ours_cached.push_back(cached_ms());
        lookups.push_back(lookup_ms(connection, lookup));
      }
    }
    std::printf("  round %d: uncached %.1f ms, raw client %.1f ms", round + 1, ours_cold.back(),
                ref_cold.back());
    if (!ours_first.empty()) std::printf(", a new service's first %.1f ms", ours_first.back());
    std::printf("\n");
    std::fflush(stdout);
  }
  std::remove(touched.c_str());
  std::printf("%s mode, %s in %s: %zu edges (raw client: %zu), %zu files opened; medians of %d "
              "rounds, %d cached queries each\n",
              mode.c_str(), symbol.c_str(), root.c_str(), edges, references, files.size(), rounds,
              cached_runs);
  if (mode == "textual") {
    report("uncached graph.calls", median(ours_cold), "raw client", median(ref_cold), 1.05);
  } else {
    // This mode keeps its server warm between queries: a new service's first query starts
    // one, as the raw client does every round; the kept service's later rounds answer an
    // edited tree from its warm server, so they are set beside the raw client asking its
    // own warm server.
    report("first graph.calls (server started)", median(ours_first), "raw client",
           median(ref_cold), 1.05);
    if (ours_cold.size() > 1) {
      std::vector<double> warm(ours_cold.begin() + 1, ours_cold.end());
      report("graph.calls after an edit, warm server", median(warm), "raw client, warm",
             median(ref_warm), 0);
    }
  }
  report("cached graph.calls", median(ours_cached), "warm server", median(ref_warm), 0);
  report("cached graph.calls", median(ours_cached), "cached lookup", median(lookups), 1.1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s VORN_ADAPTER REFERENCE_SCRIPT ROOT SYMBOL [ROUNDS [CACHED_RUNS "
                 "[LARGE_ROOT LARGE_SYMBOL]]]\n",
                 argv[0]);
    return 2;
  }
  std::string program = argv[1], reference = argv[2], root = argv[3], symbol = argv[4];
  int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
  int cached_runs = argc > 6 ? std::max(1, std::atoi(argv[6])) : 20;
  std::vector<std::string> files = files_to_open(root, symbol);

  harness::ServiceOptions options;
  options.program = program;
  pin_to(service_cpus());
  harness::Service service(options);
  pin_to(client_cpus());
  harness::Connection connection(service.port());
  exchange(connection, "system.warmup", {{"path", root}});
  for (const char* mode : {"textual", "call_hierarchy"}) {
    time_mode(options, connection, reference, root, symbol, files, mode, rounds, cached_runs);
  }
  if (argc > 8) opening_cost(reference, argv[7], argv[8], std::max(1, rounds / 2));
  return 0;
}
