// Times scan_repository over a tree: bench_scan ROOT [RUNS]. Prints one line of key=value
// pairs: the time of the first call in the process (cold: threads, malloc arenas and page
// tables are new), the median of the later calls (warm, what a running service sees), the
// counts found, the bytes the map holds and the peak resident memory of the process.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

// Heap bytes the map owns: records plus the characters of texts too long for the small
// string buffer.
std::size_t text_bytes(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

std::size_t map_bytes(const engine::RepoMap& map) {
  std::size_t total = sizeof map + map.files.capacity() * sizeof(engine::FileSkeleton);
  for (const auto& file : map.files) {
    total += text_bytes(file.path);
    for (const auto* list : {&file.classes, &file.methods}) {
      total += list->capacity() * sizeof(engine::SkeletonEntry);
      for (const auto& e : *list) total += text_bytes(e.name) + text_bytes(e.signature);
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_scan ROOT [RUNS]\n");
    return 2;
  }
  std::string root = argv[1];
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<double> ms;
  std::size_t files = 0, classes = 0, methods = 0, bytes = 0;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    auto start = std::chrono::steady_clock::now();
    auto map = engine::scan_repository(root);
    auto stop = std::chrono::steady_clock::now();
    if (!map) {
      std::fprintf(stderr, "scan failed: %s\n", map.error().text.c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    files = map->files.size();
    classes = methods = 0;
    for (const auto& f : map->files) classes += f.classes.size(), methods += f.methods.size();
    bytes = map_bytes(*map);
  }
  double first = ms.front();
  std::vector<double> later(ms.begin() + (ms.size() > 1 ? 1 : 0), ms.end());
  std::sort(later.begin(), later.end());
  std::sort(ms.begin(), ms.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "first_ms=%.1f warm_ms=%.1f median_ms=%.1f min_ms=%.1f files=%zu classes=%zu methods=%zu "
      "map_bytes=%zu peak_rss_kb=%ld\n",
      first, later[later.size() / 2], ms[ms.size() / 2], ms.front(), files, classes, methods,
      bytes, usage.ru_maxrss);
  return 0;
}
