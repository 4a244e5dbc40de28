// The syntax map of a tree, for bench/syntax_bench.sh:
//   bench_syntax_map dump ROOT   one line per declaration, tab-separated:
//                                path kind name line end_line container (and the skipped
//                                files as "#skipped path error")
//   bench_syntax_map time ROOT   the time of the first map in the process and its counts
//   bench_syntax_map kept ROOT   the median engine time of the kept index's exact and fuzzy
//                                lookups in each mode, once both indexes are built
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <cstdio>
#include <string>

#include "engine/engine.h"

namespace {

int dump(const engine::SyntaxMap& map) {
  std::string out;
  for (const engine::SyntaxFile& file : map.files) {
    for (const engine::Declaration& d : file.declarations) {
      out.append(file.path).append("\t").append(d.kind).append("\t").append(d.name);
      out.append("\t").append(std::to_string(d.line)).append("\t");
      out.append(std::to_string(d.end_line)).append("\t").append(d.container).append("\n");
    }
  }
  for (const engine::SkippedFile& skipped : map.skipped) {
    out.append("#skipped\t").append(skipped.path).append("\t").append(skipped.error).append("\n");
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

double median_ms(const std::function<void()>& lookup) {
  std::vector<double> ms;
  for (int i = 0; i < 101; ++i) {
    auto start = std::chrono::steady_clock::now();
    lookup();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

int kept(const std::string& root) {
  auto regex_exact = [&] { (void)engine::lookup_symbol(root, "HashMap"); };
  auto syntax_exact = [&] { (void)engine::syntax_lookup(root, "HashMap", 10); };
  auto regex_fuzzy = [&] { (void)engine::fuzzy_lookup(root, "hashmap", 10); };
  auto syntax_fuzzy = [&] { (void)engine::syntax_fuzzy_lookup(root, "hashmap", 10); };
  for (const std::function<void()>& build : {std::function<void()>(regex_exact), std::function<void()>(syntax_exact)}) {
    auto start = std::chrono::steady_clock::now();
    build();
    std::printf("build_s=%.3f ",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("\nexact_ms regex=%.3f syntax=%.3f\nfuzzy_ms regex=%.3f syntax=%.3f\n",
              median_ms(regex_exact), median_ms(syntax_exact), median_ms(regex_fuzzy),
              median_ms(syntax_fuzzy));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "dump" && std::string(argv[1]) != "time" &&
                    std::string(argv[1]) != "kept")) {
    std::fprintf(stderr, "usage: bench_syntax_map dump|time|kept ROOT\n");
    return 2;
  }
  if (std::string(argv[1]) == "kept") return kept(argv[2]);
  auto start = std::chrono::steady_clock::now();
  engine::Result<engine::SyntaxMap> map = engine::syntax_map(argv[2]);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!map) {
    std::fprintf(stderr, "syntax_map failed: %s\n", map.error().text.c_str());
    return 1;
  }
  if (std::string(argv[1]) == "dump") return dump(*map);
  std::size_t declarations = 0;
  for (const engine::SyntaxFile& file : map->files) declarations += file.declarations.size();
  std::printf("first_map_s=%.3f files=%zu declarations=%zu skipped=%zu\n", seconds,
              map->files.size(), declarations, map->skipped.size());
  return 0;
}
