// The pieces of the search/replace patch: literal matching and the backup path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The number of non-overlapping occurrences of `search` in `content`, scanning from the
// start and resuming after each occurrence ("aaaa" holds "aa" twice). REQUIRES:
// !search.empty().
uint64_t count_occurrences(std::string_view content, std::string_view search);

// The size of `content_size` bytes after `count` occurrences of a `search_size`-byte text
// are replaced by a `replace_size`-byte one; none when it does not fit in 64 bits.
std::optional<uint64_t> replaced_size(uint64_t content_size, uint64_t search_size,
                                      uint64_t replace_size, uint64_t count);

// Hands `content` to `emit` in order, piece by piece, with every occurrence of `search`
// (as counted above) replaced by `replace`, which is inserted literally and never searched
// again. Returns the number of occurrences replaced, or none as soon as `emit` returns
// false. REQUIRES: !search.empty().
std::optional<uint64_t> emit_replaced(std::string_view content, std::string_view search,
                                      std::string_view replace,
                                      const std::function<bool(std::string_view)>& emit);

// The backup path of `target`: its last component replaced by "{name}.patchlet.bak", where
// a name that is not UTF-8 becomes "unknown_file"; "unknown_file.patchlet.bak" appended
// when the path has no last component (it is empty, names the root, or ends in "." or
// ".."). Trailing slashes do not count as a component.
std::string backup_path_for(const std::string& target);

// The points of a patch where a test may step in: the target has been read (nothing is
// written yet), and a new file is about to be renamed over its entry.
enum class PatchStep { read, before_rename };

// Test seam: from now on every patch calls `pause` at each step, on its own thread; an empty
// function ends that. Not for use while patches run.
void set_patch_pause(std::function<void(PatchStep)> pause);

// Calls the test's pause for `step`, if one is set.
void pause_at(PatchStep step);
}  // namespace engine
