// Times apply_search_replace on one file against `cp` of the same file, on the same file
// system with a warm cache, and prints the medians and their ratio.
//
// usage: bench_patch FILE SEARCH REPLACE [RUNS]
// FILE is left as it was; the runs work on copies beside it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program to completion; false when it could not start or did not exit with 0.
bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One timed `cp`. With `fresh` the destination is removed first (untimed); otherwise cp
// overwrites the previous copy and pays for releasing it, as a patch pays for releasing
// the previous backup.
double time_cp(const std::string& from, const std::string& to, bool fresh, bool then_sync) {
  if (fresh) std::filesystem::remove(to);
  auto start = Clock::now();
  if (!run({"cp", from, to})) {
    std::fprintf(stderr, "cp failed\n");
    std::exit(1);
  }
  if (then_sync && !run({"sync", to})) {
    std::fprintf(stderr, "sync failed\n");
    std::exit(1);
  }
  return milliseconds_since(start);
}

// One timed patch of a fresh copy of `pristine`. The copy is made and synced untimed, so
// the target is a file at rest on the disk, as an edited source file is.
double time_patch(const std::string& pristine, const std::string& target, const std::string& search,
                  const std::string& replace, uint64_t& replacements) {
  std::filesystem::copy_file(pristine, target, std::filesystem::copy_options::overwrite_existing);
  if (!run({"sync", target})) {
    std::fprintf(stderr, "sync failed\n");
    std::exit(1);
  }
  auto start = Clock::now();
  engine::Result<engine::PatchResult> result =
      engine::apply_search_replace(target, search, replace);
  double elapsed = milliseconds_since(start);
  if (!result) {
    std::fprintf(stderr, "patch failed: %s\n", result.error().text.c_str());
    std::exit(1);
  }
  replacements = result->replacements;
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE SEARCH REPLACE [RUNS]\n", argv[0]);
    return 2;
  }
  std::string file = argv[1];
  std::string search = argv[2];
  std::string replace = argv[3];
  int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 7;
  std::string copy = file + ".cp-copy";
  std::string target = file + ".patch-target";

  uint64_t replacements = 0;
  time_cp(file, copy, true, false);  // warm the cache and the page allocator
  time_patch(file, target, search, replace, replacements);
  std::vector<double> cp_ms, cp_over_ms, cp_sync_ms, patch_ms;
  for (int i = 0; i < runs; ++i) {
    cp_ms.push_back(time_cp(file, copy, true, false));
    cp_over_ms.push_back(time_cp(file, copy, false, false));
    cp_sync_ms.push_back(time_cp(file, copy, true, true));
    patch_ms.push_back(time_patch(file, target, search, replace, replacements));
  }
  for (const std::string& leftover : {copy, target, target + ".patchlet.bak"}) {
    std::filesystem::remove(leftover);
  }

  double cp = median(cp_ms);
  double cp_over = median(cp_over_ms);
  double cp_sync = median(cp_sync_ms);
  double patch = median(patch_ms);
  std::printf("file: %s (%ju bytes), %ju replacements, median of %d runs\n", file.c_str(),
              static_cast<uintmax_t>(std::filesystem::file_size(file)),
              static_cast<uintmax_t>(replacements), runs);
  std::printf("cp to a new file (reference):    %8.1f ms\n", cp);
  std::printf("cp over the previous copy:       %8.1f ms\n", cp_over);
  std::printf("cp to a new file + sync:         %8.1f ms\n", cp_sync);
  std::printf("apply_search_replace:            %8.1f ms  (over the previous backup, synced)\n",
              patch);
  std::printf("ratio patch / cp to a new file:  %8.2f  (target: at most 3)\n", patch / cp);
  std::printf("ratio patch / cp over the copy:  %8.2f\n", patch / cp_over);
  std::printf("ratio patch / cp + sync:         %8.2f\n", patch / cp_sync);
  return 0;
}
