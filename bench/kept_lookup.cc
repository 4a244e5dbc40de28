// The lookups served from the kept index, in process and without the wire:
//   bench_kept_lookup ROOT SYMBOL QUERY EDIT_FILE [RUNS]
// prints one "name=value" per line: the first lookup (builds the index), the tenth on an unchanged
// tree, a lookup right after EDIT_FILE was rewritten in place (median of RUNS edits; the file is
// restored), and the memory the index keeps, and then a full scan (the old path of every lookup)
// with the size of the root's "repo.map" data.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/graph_bench.h"
#include "engine/engine.h"
#include "service/record_json.h"
#include "tests/files.h"
#include "tests/processes.h"

namespace {

double ms_of(const std::function<bool()>& body) {
  auto start = std::chrono::steady_clock::now();
  if (!body()) std::exit(1);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

using graph_bench::median;
using test_support::read_file;

std::size_t resident_bytes() {
  return static_cast<std::size_t>(test_support::status_kib(::getpid(), "VmRSS")) * 1024;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_kept_lookup ROOT SYMBOL QUERY EDIT_FILE [RUNS]\n");
    return 2;
  }
  const std::string root = argv[1], symbol = argv[2], query = argv[3], edit_file = argv[4];
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 5;
  auto exact = [&] {
    auto hit = engine::lookup_symbol(root, symbol);
    if (!hit) std::fprintf(stderr, "lookup failed: %s\n", hit.error().text.c_str());
    return hit && hit->has_value();
  };
  auto fuzzy = [&] {
    auto hits = engine::fuzzy_lookup(root, query, 10);
    if (!hits) std::fprintf(stderr, "fuzzy lookup failed: %s\n", hits.error().text.c_str());
    return hits && !hits->empty();
  };

  engine::drop_kept_indexes();
  std::size_t resident_before = resident_bytes();
  double first = ms_of(exact);
  std::vector<double> exact_ms, fuzzy_ms;
  for (int i = 2; i <= 10; ++i) exact_ms.push_back(ms_of(exact));
  for (int i = 1; i <= 10; ++i) fuzzy_ms.push_back(ms_of(fuzzy));
  std::size_t resident_after = resident_bytes();

  const std::string original = read_file(edit_file);
  std::vector<double> edit_exact, edit_fuzzy;
  for (int i = 0; i < runs; ++i) {
    std::string edited = original;
    edited += "\nclass BenchEdit" + std::to_string(i) + " {\n";
    write_file(edit_file, edited);
    edit_exact.push_back(ms_of(exact));
    write_file(edit_file, original + "\n");
    edit_fuzzy.push_back(ms_of(fuzzy));
  }
  write_file(edit_file, original);
  engine::KeptRootFigures figures = engine::kept_root_figures(root);

  // The old path for reference, a full scan per lookup, and the size of the "repo.map" data.
  std::size_t answer = 0;
  double scan_ms = ms_of([&] {
    auto map = engine::scan_repository(root);
    if (map) answer = adapter::repo_map_json_text(*map).size();
    return bool(map);
  });
  std::printf("scan_ms=%.2f\n", scan_ms);
  std::printf("first_exact_ms=%.2f\n", first);
  std::printf("tenth_exact_ms=%.3f\n", exact_ms.back());
  std::printf("median_exact_ms=%.3f\n", median(exact_ms));
  std::printf("tenth_fuzzy_ms=%.3f\n", fuzzy_ms.back());
  std::printf("median_fuzzy_ms=%.3f\n", median(fuzzy_ms));
  std::printf("edit_exact_ms=%.3f\n", median(edit_exact));
  std::printf("edit_fuzzy_ms=%.3f\n", median(edit_fuzzy));
  std::printf("kept=%d builds=%llu\n", figures.kept ? 1 : 0,
              static_cast<unsigned long long>(figures.builds));
  std::printf("index_bytes=%zu\n", figures.bytes);
  std::printf("resident_growth_bytes=%zu\n",
              resident_after > resident_before ? resident_after - resident_before : 0);
  std::printf("repo_map_bytes=%zu\n", answer);
  return figures.kept ? 0 : 1;
}
