// The engine's own cost of the static actions, in process and without the wire:
//   bench_lookup_scan ROOT SYMBOL QUERY [RUNS]
// prints the median wall time of scan_repository, lookup_symbol and fuzzy_lookup (limit 10)
// on ROOT as "scan_ms=... lookup_ms=... fuzzy_ms=..." plus the sizes found.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

double median_ms(int runs, const std::function<bool()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!body()) std::exit(1);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_lookup_scan ROOT SYMBOL QUERY [RUNS]\n");
    return 2;
  }
  const std::string root = argv[1], symbol = argv[2], query = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  std::size_t files = 0, hits = 0;
  bool found = false;
  double scan = median_ms(runs, [&] {
    auto map = engine::scan_repository(root);
    if (!map) std::fprintf(stderr, "scan failed: %s\n", map.error().text.c_str());
    if (map) files = map->files.size();
    return bool(map);
  });
  double lookup = median_ms(runs, [&] {
    auto hit = engine::lookup_symbol(root, symbol);
    if (!hit) std::fprintf(stderr, "lookup failed: %s\n", hit.error().text.c_str());
    if (hit) found = hit->has_value();
    return bool(hit);
  });
  double fuzzy = median_ms(runs, [&] {
    auto list = engine::fuzzy_lookup(root, query, 10);
    if (!list) std::fprintf(stderr, "fuzzy lookup failed: %s\n", list.error().text.c_str());
    if (list) hits = list->size();
    return bool(list);
  });
  std::printf("scan_ms=%.1f lookup_ms=%.1f fuzzy_ms=%.1f files=%zu found=%d fuzzy_hits=%zu\n", scan,
              lookup, fuzzy, files, found ? 1 : 0, hits);
  return 0;
}
