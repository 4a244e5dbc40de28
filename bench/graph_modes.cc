// The two modes of graph.calls against the real call sites of a function, through the built
// service and the pinned language server:
//   time:  the uncached depth-1 and depth-3 "call_hierarchy" queries against the uncached
//          textual query of the same symbol, measured in the same run (every run changes a
//          file of its own in the tree, so no query is served from the cache);
//   shares: against bench/graph_checker.mjs (the type checker of the pinned typescript
//          package lists the call sites of the symbol and the innermost named function
//          around each), the share of real call sites that the answer holds (by file and
//          line) and the share of its edges whose caller is right, for both modes at depth 1.
//   levels: the depth-2 and depth-3 "call_hierarchy" answers against the checker followed
//          as deep (the callers of one level are the functions asked about on the next),
//          level by level: the share of real call sites (file, line, callee) found, and of
//          those found the share with the right caller.
// Targets: call_hierarchy finds at least 95% of the call sites with at least 95% of the
// callers right (at each level), and its depth-1 query takes at most 1.5 times the textual
// one.
//
// The service runs on SERVICE_CPUS, this client on CLIENT_CPUS (taskset lists; unpinned when
// unset).
//
// Usage: bench_graph_modes VORN_ADAPTER CHECKER_SCRIPT RUNS ROOT SYMBOL [SYMBOL...]
//        [-- ROOT SYMBOL...]...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/graph_bench.h"
#include "tests/harness.h"

namespace {

using namespace graph_bench;

struct Site {
  std::string file;
  uint64_t line;
  bool operator<(const Site& o) const { return std::tie(file, line) < std::tie(o.file, o.line); }
};

struct Shares {
  std::size_t sites = 0, found = 0, edges = 0, right = 0;
};

// The real call sites of `symbol` below `root`, each with the callers the checker names.
std::map<Site, std::set<std::string>> real_sites(const std::string& checker,
                                                 const std::string& root,
                                                 const std::string& symbol) {
  json::Value out = json::read_json(run_and_capture({"node", checker, root, symbol})).value;
  std::map<Site, std::set<std::string>> sites;
  for (const json::Value& site : out["sites"]) {
    sites[{site["file"].get<std::string>(), site["line"].get<uint64_t>()}].insert(
        site["caller"].get<std::string>());
  }
  return sites;
}

// How `calls` (the edges whose callee is `symbol`) cover `sites`.
Shares shares_of(const json::Value& calls, const std::string& symbol,
                 const std::map<Site, std::set<std::string>>& sites) {
  Shares shares;
  shares.sites = sites.size();
  std::set<Site> covered;
  for (const json::Value& edge : calls) {
    if (edge["callee"] != symbol) continue;
    ++shares.edges;
    Site at{edge["file"].get<std::string>(), edge["line"].get<uint64_t>()};
    auto real = sites.find(at);
    if (real == sites.end()) continue;
    covered.insert(at);
    if (real->second.count(edge["caller"].get<std::string>())) ++shares.right;
  }
  shares.found = covered.size();
  return shares;
}

// A real call site of one level: where, and the function called there.
struct LevelSite {
  std::string file;
  uint64_t line;
  std::string callee;
  bool operator<(const LevelSite& o) const {
    return std::tie(file, line, callee) < std::tie(o.file, o.line, o.callee);
  }
};

// The checker's call sites up to `depth` levels, each with its level and callers.
std::map<LevelSite, std::pair<uint64_t, std::set<std::string>>> real_level_sites(
    const std::string& checker, const std::string& root, const std::string& symbol,
    uint64_t depth) {
  json::Value out =
      json::read_json(run_and_capture({"node", checker, root, symbol, std::to_string(depth)})).value;
  std::map<LevelSite, std::pair<uint64_t, std::set<std::string>>> sites;
  for (const json::Value& site : out["sites"]) {
    auto& entry = sites[{site["file"].get<std::string>(), site["line"].get<uint64_t>(),
                         site["callee"].get<std::string>()}];
    if (entry.first == 0) entry.first = site["level"].get<uint64_t>();
    entry.second.insert(site["caller"].get<std::string>());
  }
  return sites;
}

// Per level (index 0 for level 1): sites, sites found, found with the right caller.
struct LevelShares {
  std::size_t sites = 0, found = 0, right = 0;
};

std::vector<LevelShares> level_shares(
    const json::Value& calls,
    const std::map<LevelSite, std::pair<uint64_t, std::set<std::string>>>& sites,
    uint64_t depth) {
  std::vector<LevelShares> shares(depth);
  std::map<LevelSite, std::set<std::string>> answered;
  for (const json::Value& edge : calls) {
    answered[{edge["file"].get<std::string>(), edge["line"].get<uint64_t>(),
              edge["callee"].get<std::string>()}]
        .insert(edge["caller"].get<std::string>());
  }
  for (const auto& [site, real] : sites) {
    LevelShares& level = shares[real.first - 1];
    ++level.sites;
    auto it = answered.find(site);
    if (it == answered.end()) continue;
    ++level.found;
    for (const std::string& caller : it->second) {
      if (real.second.count(caller)) {
        ++level.right;
        break;
      }
    }
  }
  return shares;
}

double percent(std::size_t part, std::size_t whole) {
  return whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

struct Query {
  const char* name;
  json::Value mode;  // null: textual, the payload without "mode"
  uint64_t depth;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s VORN_ADAPTER CHECKER_SCRIPT RUNS ROOT SYMBOL [SYMBOL...] "
                 "[-- ROOT SYMBOL...]...\n",
                 argv[0]);
    return 2;
  }
  std::string checker = argv[2];
  int runs = std::max(1, std::atoi(argv[3]));
  std::vector<std::pair<std::string, std::vector<std::string>>> projects;
  for (int i = 4; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") continue;
    if (i == 4 || std::string(argv[i - 1]) == "--") {
      projects.push_back({arg, {}});
    } else {
      projects.back().second.push_back(arg);
    }
  }

  harness::ServiceOptions options;
  options.program = argv[1];
  pin_to(service_cpus());
  harness::Service service(options);
  pin_to(client_cpus());
  harness::Connection connection(service.port());

  const Query queries[] = {
      {"textual", nullptr, 1},
      {"call_hierarchy depth 1", "call_hierarchy", 1},
      {"call_hierarchy depth 3", "call_hierarchy", 3},
      {"call_hierarchy depth 2", "call_hierarchy", 2},
  };
  std::vector<std::vector<LevelShares>> total_levels(4, std::vector<LevelShares>(3));
  std::vector<double> ratio_1, ratio_3;
  Shares total_textual, total_hierarchy;
  for (const auto& [root, symbols] : projects) {
    exchange(connection, "system.warmup", {{"path", root}});
    std::string touched = root + "/vorn-bench-touch.ts";
    int generation = 0;
    for (const std::string& symbol : symbols) {
      std::map<Site, std::set<std::string>> sites = real_sites(checker, root, symbol);
      std::vector<std::vector<double>> times(std::size(queries));
      std::vector<json::Value> answers(std::size(queries));
      for (int run = 0; run < runs; ++run) {
        for (std::size_t q = 0; q < std::size(queries); ++q) {
          // A changed script file: the next query computes anew.
          std::ofstream(touched) << "export const vornBenchGeneration = " << ++generation << ";\n";
          json::Value payload = {{"path", root}, {"symbol", symbol}, {"depth", queries[q].depth}};
          if (!queries[q].mode.is_null()) payload["mode"] = queries[q].mode;
          auto start = Clock::now();
          answers[q] = exchange(connection, "graph.calls", payload);
          times[q].push_back(ms_since(start));
        }
      }
      std::remove(touched.c_str());
      Shares textual = shares_of(answers[0]["calls"], symbol, sites);
      Shares hierarchy = shares_of(answers[1]["calls"], symbol, sites);
      double t = median(times[0]), h1 = median(times[1]), h3 = median(times[2]);
      ratio_1.push_back(h1 / t);
      ratio_3.push_back(h3 / t);
      for (Shares* total : {&total_textual, &total_hierarchy}) {
        const Shares& s = total == &total_textual ? textual : hierarchy;
        total->sites += s.sites, total->found += s.found, total->edges += s.edges;
        total->right += s.right;
      }
      std::printf("%s in %s: %zu real call sites\n", symbol.c_str(), root.c_str(), sites.size());
      std::printf(
          "  textual:        %7.1f ms, %zu edges, sites found %.1f%%, callers right %.1f%%\n", t,
          textual.edges, percent(textual.found, textual.sites),
          percent(textual.right, textual.edges));
      std::printf(
          "  call_hierarchy: %7.1f ms (ratio %.3f), %zu edges, sites found %.1f%%, callers right "
          "%.1f%%; depth 3: %.1f ms (ratio %.3f), %zu edges\n",
          h1, h1 / t, hierarchy.edges, percent(hierarchy.found, hierarchy.sites),
          percent(hierarchy.right, hierarchy.edges), h3, h3 / t, answers[2]["calls"].size());
      for (uint64_t deep : {2, 3}) {
        const json::Value& answer = answers[deep == 2 ? 3 : 2];
        std::vector<LevelShares> levels =
            level_shares(answer["calls"], real_level_sites(checker, root, symbol, deep), deep);
        std::printf("  call_hierarchy depth %llu by level:", static_cast<unsigned long long>(deep));
        for (uint64_t l = 0; l < deep; ++l) {
          const LevelShares& one = levels[l];
          std::printf(" L%llu %zu/%zu found, %zu right;", static_cast<unsigned long long>(l + 1),
                      one.found, one.sites, one.right);
          LevelShares& total = total_levels[deep][l];
          total.sites += one.sites, total.found += one.found, total.right += one.right;
        }
        std::printf("\n");
      }
      std::fflush(stdout);
    }
  }
  for (uint64_t deep : {2, 3}) {
    std::printf("all symbols, call_hierarchy depth %llu against the checker followed as deep:\n",
                static_cast<unsigned long long>(deep));
    for (uint64_t l = 0; l < deep; ++l) {
      const LevelShares& t = total_levels[deep][l];
      std::printf("  level %llu: sites found %.1f%% (%zu of %zu), callers right %.1f%% (%zu of %zu)\n",
                  static_cast<unsigned long long>(l + 1), percent(t.found, t.sites), t.found,
                  t.sites, percent(t.right, t.found), t.right, t.found);
    }
  }
  std::printf("all symbols, against the checker (graph_checker.mjs):\n");
  std::printf(
      "  textual:        sites found %.1f%% (%zu of %zu), callers right %.1f%% (%zu of %zu)\n",
      percent(total_textual.found, total_textual.sites), total_textual.found, total_textual.sites,
      percent(total_textual.right, total_textual.edges), total_textual.right, total_textual.edges);
  std::printf(
      "  call_hierarchy: sites found %.1f%% (%zu of %zu), callers right %.1f%% (%zu of %zu) "
      "(target >= 95%% each)\n",
      percent(total_hierarchy.found, total_hierarchy.sites), total_hierarchy.found,
      total_hierarchy.sites, percent(total_hierarchy.right, total_hierarchy.edges),
      total_hierarchy.right, total_hierarchy.edges);
  std::printf(
      "  time against the textual query (median of the per-symbol ratios): depth 1 %.3f "
      "(target <= 1.5), depth 3 %.3f\n",
      median(ratio_1), median(ratio_3));
  return 0;
}
