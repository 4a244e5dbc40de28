// graph.calls round trips through the built service, against named references measured in
// the same run:
//   uncached: a new cache key per query (the depth), so every query starts the language
//             server; reference: bench/graph_reference.mjs, a minimal node client that
//             starts the same server and sends the same messages.
//   cached:   the same query again; reference: the bare project_fingerprint walk that every
//             cached query has to do.
//
//   opening: on LARGE_ROOT (when given), the reference exchange with the files that mention
//             LARGE_SYMBOL open (what the service opens) against the same exchange with only
//             the first script file open, and the count of files opened.
//
// Usage: bench_graph_calls VORN_ADAPTER REFERENCE_SCRIPT ROOT SYMBOL [UNCACHED_RUNS
//        [CACHED_RUNS [LARGE_ROOT LARGE_SYMBOL]]]
// Only 127.0.0.1 is used; the service is started on a free port and killed at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/graph_bench.h"
#include "engine/language_server.h"
#include "engine/project_fingerprint.h"
#include "engine/script_files.h"
#include "engine/tree_walk.h"
#include "json/json_reader.h"
#include "tests/harness.h"

namespace {

using namespace graph_bench;

// The descriptor the service uses for a TypeScript tree.
const engine::LanguageServer& typescript() { return *engine::find_language_server("typescript"); }

// The first script file as the service chooses it, alone; none when there is none.
std::vector<std::string> first_script_file_only(const std::string& root) {
  std::optional<std::string> first = engine::first_script_file(typescript(), root);
  return first ? std::vector<std::string>{*first} : std::vector<std::string>{};
}

// The files the service opens before it asks for the symbol.
std::vector<std::string> files_to_open(const std::string& root, const std::string& symbol) {
  std::vector<std::string> files;
  engine::for_each_matching_file(typescript(), root, symbol, [&](const std::string& path, std::string_view) {
    files.push_back(path);
    return true;
  });
  return files.empty() ? first_script_file_only(root) : files;
}

// One run of the reference client opening `files`.
json::Value run_reference(const std::string& reference, const std::string& root,
                          const std::string& symbol, const std::vector<std::string>& files) {
  std::vector<std::string> argv = {"node", reference, root, symbol};
  argv.insert(argv.end(), files.begin(), files.end());
  return json::read_json(run_and_capture(argv)).value;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s VORN_ADAPTER REFERENCE_SCRIPT ROOT SYMBOL [UNCACHED_RUNS [CACHED_RUNS "
                 "[LARGE_ROOT "
                 "LARGE_SYMBOL]]]\n",
                 argv[0]);
    return 2;
  }
  std::string program = argv[1], reference = argv[2], root = argv[3], symbol = argv[4];
  int uncached_runs = argc > 5 ? std::atoi(argv[5]) : 5;
  int cached_runs = argc > 6 ? std::atoi(argv[6]) : 50;
  std::vector<std::string> files = files_to_open(root, symbol);

  harness::ServiceOptions options;
  options.program = program;
  harness::Service service(options);
  harness::Connection connection(service.port());
  exchange(connection, "system.warmup", {{"path", root}});

  std::vector<double> ours, theirs;
  std::size_t edges = 0, references = 0;
  for (int i = 0; i < uncached_runs; ++i) {
    json::Value out = run_reference(reference, root, symbol, files);
    theirs.push_back(out["ms"].get<double>());
    references = out["references"].get<std::size_t>();
    auto start = Clock::now();
    json::Value data = exchange(connection, "graph.calls",
                                {{"path", root}, {"symbol", symbol}, {"depth", 1000 + i}});
    ours.push_back(ms_since(start));
    edges = data["calls"].size();
    std::printf("  run %d: service %.1f ms, reference %.1f ms\n", i + 1, ours.back(),
                theirs.back());
    std::fflush(stdout);
  }
  double uncached = median(ours), uncached_ref = median(theirs);
  std::printf(
      "uncached graph.calls round trip: median %.1f ms over %d runs (%zu edges, %zu files "
      "opened)\n",
      uncached, uncached_runs, edges, files.size());
  std::printf(
      "  reference graph_reference.mjs (same server, same messages): median %.1f ms (%zu "
      "references)\n",
      uncached_ref, references);
  std::printf("  ratio %.3f (target <= 1.05)\n", uncached / uncached_ref);

  exchange(connection, "graph.calls", {{"path", root}, {"symbol", symbol}, {"depth", 1}});
  std::vector<double> cached, walks;
  for (int i = 0; i < cached_runs; ++i) {
    auto walk_start = Clock::now();
    volatile auto fingerprint = engine::project_fingerprint(typescript(), root);
    (void)fingerprint;
    walks.push_back(ms_since(walk_start));
    auto start = Clock::now();
    exchange(connection, "graph.calls", {{"path", root}, {"symbol", symbol}, {"depth", 1}});
    cached.push_back(ms_since(start));
  }
  double cached_ms = median(cached), walk_ms = median(walks);
  double cached_min = *std::min_element(cached.begin(), cached.end());
  double walk_min = *std::min_element(walks.begin(), walks.end());
  std::printf("cached graph.calls round trip: median %.3f ms over %d runs\n", cached_ms,
              cached_runs);
  std::printf("  reference project_fingerprint walk: median %.3f ms\n", walk_ms);
  std::printf("  ratio %.3f (target <= 1.2); fastest runs: %.3f ms against %.3f ms, ratio %.3f\n",
              cached_ms / walk_ms, cached_min, walk_min, cached_min / walk_min);

  if (argc > 8) opening_cost(reference, argv[7], argv[8], std::max(1, uncached_runs / 2));
  return 0;
}
