// Java callers against javac's own resolution of every call site (bench/java/CallSites.java)
// on a real tree (the JDK's java.base): for a deterministic sample of the tree's methods and
// constructors that have call sites, the share of their sites (file and line) found with the
// right caller by the call-hierarchy answer for "pkg.Type.name"; then the query times: one cold
// query through the engine (the JVM started and the tree analysed), and warm queries asked of
// one analysis process that stays up, as the service's sessions ask them.
// Target: at least 95% of the sampled call sites found with the right caller.
//
// Usage: bench_java_callers ROOT SITES_TSV [SAMPLE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/call_edges.h"
#include "engine/call_graph.h"
#include "engine/language_server.h"
#include "engine/lsp_session.h"
#include "engine/name_position.h"
#include "engine/symbol_ranking.h"
#include "engine/tree_walk.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Site {
  std::string file;
  uint64_t line;
  std::string caller;
  bool operator<(const Site& o) const {
    return std::tie(file, line, caller) < std::tie(o.file, o.line, o.caller);
  }
};

// The reference: the sites of each callee, by "qualified owner\tname", with the query that
// names it ("pkg.Owner.name").
struct Callee {
  std::string query;
  std::set<Site> sites;
};

std::map<std::string, Callee> read_sites(const std::string& path) {
  std::map<std::string, Callee> callees;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() != 6) continue;
    Callee& callee = callees[f[0] + "\t" + f[2]];
    callee.query = f[0] + "." + f[2];
    callee.sites.insert({f[3], std::stoull(f[4]), f[5]});
  }
  return callees;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The depth-1 call sites of `query` as lsp_call_hierarchy() names them, asked of `client`.
engine::Result<std::set<Site>> ask(engine::LspClient& client, const std::string& root,
                                   const std::string& query) {
  auto symbols = engine::query_workspace_symbols(client, query);
  if (!symbols) return symbols.error();
  std::optional<engine::SymbolInfo> best = engine::best_symbol(*symbols, query);
  std::set<Site> found;
  if (!best) return found;
  auto items = engine::prepare_call_hierarchy(client, best->uri, best->line, best->character);
  if (!items) return items.error();
  for (const json::Value& item : *items) {
    auto calls = engine::incoming_calls(client, item);
    if (!calls) return calls.error();
    for (const engine::IncomingCall& call : *calls) {
      bool module = call.kind == engine::SYMBOL_KIND_MODULE || call.kind == engine::SYMBOL_KIND_FILE;
      std::string file = engine::relative_to_root(root, engine::uri_to_path(call.uri));
      for (uint64_t line : call.lines) {
        found.insert({file, line + 1, module ? std::string(engine::MODULE_CALLER) : call.name});
      }
    }
  }
  return found;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_java_callers ROOT SITES_TSV [SAMPLE]\n");
    return 2;
  }
  const std::string root = engine::canonical_or_given(argv[1]);
  std::map<std::string, Callee> callees = read_sites(argv[2]);
  const std::size_t wanted = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 300;
  std::vector<const Callee*> sample;
  const std::size_t step = std::max<std::size_t>(1, callees.size() / std::max<std::size_t>(1, wanted));
  std::size_t n = 0, reference_sites = 0;
  for (const auto& [key, callee] : callees) {
    if (n++ % step == 0 && sample.size() < wanted) sample.push_back(&callee);
    reference_sites += callee.sites.size();
  }
  std::printf("reference: %zu call sites of %zu methods and constructors of the tree\n",
              reference_sites, callees.size());
  const engine::LanguageServer& java = *engine::find_language_server("java");

  // Cold: one query through the engine, the process started and the tree analysed.
  Clock::time_point start = Clock::now();
  engine::Result<engine::CallGraph> cold = engine::call_graph_with(
      java, root, sample.front()->query, 1, engine::service_launch(),
      engine::CallGraphMode::call_hierarchy);
  if (!cold) {
    std::fprintf(stderr, "cold query failed: %s\n", cold.error().text.c_str());
    return 1;
  }
  std::printf("cold query through the engine (%s): %.0f ms, %zu edges, unresolved %llu\n",
              sample.front()->query.c_str(), ms_since(start), cold->calls.size(),
              static_cast<unsigned long long>(cold->unresolved.value_or(0)));

  // Warm: one process, every sampled query asked of it.
  start = Clock::now();
  auto client = engine::start_language_server(java, root, engine::service_launch());
  if (!client) return std::fprintf(stderr, "%s\n", client.error().text.c_str()), 1;
  if (auto ok = engine::initialize_session(*client, java, root, true); !ok) {
    return std::fprintf(stderr, "%s\n", ok.error().text.c_str()), 1;
  }
  std::size_t sites = 0, found = 0;
  std::vector<double> warm;
  for (std::size_t i = 0; i < sample.size(); ++i) {
    Clock::time_point asked = Clock::now();
    engine::Result<std::set<Site>> answer = ask(*client, root, sample[i]->query);
    if (!answer) return std::fprintf(stderr, "%s\n", answer.error().text.c_str()), 1;
    if (i == 0) {
      std::printf("first query of the warm process (analysis included): %.0f ms\n", ms_since(start));
    } else {
      warm.push_back(ms_since(asked));
    }
    for (const Site& site : sample[i]->sites) {
      ++sites;
      if (answer->count(site)) {
        ++found;
      } else if (::getenv("BENCH_SHOW_MISSES")) {
        std::fprintf(stderr, "missed %s: %s:%llu %s\n", sample[i]->query.c_str(), site.file.c_str(),
                     static_cast<unsigned long long>(site.line), site.caller.c_str());
      }
    }
  }
  std::printf("warm queries: %zu, median %.1f ms, p90 %.1f ms, max %.1f ms\n", warm.size(),
              percentile(warm, 0.5), percentile(warm, 0.9), percentile(warm, 1.0));
  double share = sites ? 100.0 * found / sites : 0;
  std::printf("sampled: %zu methods, %zu call sites, %zu found with the right caller (%.1f%%)\n",
              sample.size(), sites, found, share);
  std::printf("%s: at least 95%% of the call sites found with the right caller\n",
              share >= 95 ? "PASS" : "FAIL");
  return share >= 95 ? 0 : 1;
}
