// The kept index behind the lookups: per project root, what a scan of the tree finds, kept
// exact by inotify between requests. The lookups ask it first and scan the tree themselves
// when it has no answer for the root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace engine {

// The exact lookup answered from the kept index of `root`, after the events queued before
// the call have been applied; std::nullopt when the root is not kept (not a directory, a
// file system without events, no watch to be had, over the memory budget): then the caller
// scans. Builds the index on the first call for a root. Blocks; any number of threads.
std::optional<Result<std::optional<SymbolHit>>> kept_lookup_symbol(const std::string& root,
                                                                   const std::string& symbol);

// The fuzzy lookup for a needle (fuzzy_needle of the query) likewise. REQUIRES: !needle.empty().
std::optional<Result<std::vector<FuzzyHit>>> kept_fuzzy_lookup(const std::string& root,
                                                               const std::string& needle,
                                                               std::size_t limit);

// syntax_lookup's answer for `symbol` (its first `limit` matches) from the syntax mode's
// kept index of `root`; std::nullopt as above. Fails only when memory runs out.
std::optional<Result<DeclarationLookup>> kept_syntax_lookup(const std::string& root,
                                                            const std::string& symbol,
                                                            std::size_t limit);

// syntax_fuzzy_lookup's answer for a needle likewise. REQUIRES: !needle.empty().
std::optional<Result<std::vector<DeclarationFuzzyHit>>> kept_syntax_fuzzy_lookup(
    const std::string& root, const std::string& needle, std::size_t limit);

// The whole map as a scan would give it, from the kept index of `root`; std::nullopt as above.
std::optional<Result<RepoMap>> kept_repo_map(const std::string& root);

// What tells the present state of the kept tree of `root` from every earlier one of any
// root: its index's build, unique in the process, and the events read for it since that
// could change a project file (language_server.h) or a directory. std::nullopt when the
// root is not kept (this call builds none) or holds files read before every answer (links
// and files of several hard links change without events). Blocks; any thread.
struct KeptGeneration {
  uint64_t build = 0;
  uint64_t events = 0;
};
std::optional<KeptGeneration> kept_generation(const std::string& root);

// Test seam: the watches all kept roots may hold together (by default half the per-user
// limit, /proc/sys/fs/inotify/max_user_watches).
void set_watch_budget(std::size_t watches);

// Test seam: the next request for `root` (in either mode) finds its event queue overflowed.
void simulate_event_overflow(const std::string& root);

}  // namespace engine
