/*
 * Computes the value that tells whether a cached call graph is still current. A walk folds the
 * size and modification time of the relevant files into 128 bits; where an index is kept for the
 * root, its generation replaces the walk.
 */
#include "engine/project_fingerprint.h"

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "engine/kept_index.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

// The top bit tells a kept generation from a walk's value, whose top bit is cleared.
constexpr Fingerprint KEPT_KIND = static_cast<Fingerprint>(1) << 127;

// The files whose changes make a cached graph stale.
bool is_fingerprinted_file(const LanguageServer& server, const WalkEntry& entry) {
  return entry.is_regular_file && (serves_extension(server, file_extension(entry.name)) ||
                                   is_configuration_file(server, entry.name));
}

}  // namespace

Fingerprint project_fingerprint(const LanguageServer& server, const std::string& root) {
  Fingerprint v = 0xcbf29ce484222325ULL;
  const Fingerprint prime = 0x100000001b3ULL;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_fingerprinted_file(server, entry)) return true;
    struct stat st;
    // A file that vanished since it was listed counts as absent.
    if (::stat(entry.path.c_str(), &st) != 0) return true;
    if (st.st_mtim.tv_sec >= 0) {
      // In milliseconds: 5 s and 7000000 ns give 5007.
      Fingerprint m = static_cast<Fingerprint>(st.st_mtim.tv_sec) * 1000 +
                      static_cast<Fingerprint>(st.st_mtim.tv_nsec / 1000000);
      v ^= m * prime;
    }
    // Rotates by 13 bits (13 + 115 = 128), so that equal contributions from two files do not
    // simply cancel out.
    v = (v << 13) | (v >> 115);
    v ^= static_cast<Fingerprint>(static_cast<uint64_t>(st.st_size));
    return true;
  });
  return v;
}

Fingerprint current_fingerprint(const LanguageServer& server, const std::string& root) {
  std::optional<KeptGeneration> kept = kept_generation(root);
  // The walk's hash can have its top bit set, so it is cleared here.
  if (!kept) return project_fingerprint(server, root) & ~KEPT_KIND;
  return KEPT_KIND | static_cast<Fingerprint>(kept->build) << 64 | kept->events;
}

}  // namespace engine
