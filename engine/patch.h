// The pieces of the search/replace patch: literal matching and the backup path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Where a search text occurs in a content: non-overlapping occurrences, found scanning
// from the start and resuming after each one ("aaaa" holds "aa" twice).
struct Occurrences {
  uint64_t count = 0;
  // The offsets of the occurrences, all of them unless there are more than
  // MAX_RECORDED_OFFSETS; then none, and they are found again when needed.
  std::vector<std::size_t> offsets;
};

inline constexpr std::size_t MAX_RECORDED_OFFSETS = std::size_t{1} << 20;

// REQUIRES: !search.empty(). May throw std::bad_alloc.
Occurrences find_occurrences(std::string_view content, std::string_view search);

// The size of `content_size` bytes after `count` occurrences of a `search_size`-byte text
// are replaced by a `replace_size`-byte one; none when it does not fit in 64 bits.
std::optional<uint64_t> replaced_size(uint64_t content_size, uint64_t search_size,
                                      uint64_t replace_size, uint64_t count);

// Hands `content` to `emit` in order, piece by piece, with each of its `found` occurrences
// of `search` replaced by `replace`, which is inserted literally and never searched again.
// Stops and returns false as soon as `emit` returns false.
// REQUIRES: !search.empty(), `found` is find_occurrences(content, search).
bool emit_replaced(std::string_view content, std::string_view search, std::string_view replace,
                   const Occurrences& found, const std::function<bool(std::string_view)>& emit);

// The backup path of `target`: its last component replaced by "{name}.patchlet.bak", where
// a name that is not UTF-8 becomes "unknown_file"; "unknown_file.patchlet.bak" appended
// when the path has no last component (it is empty, names the root, or ends in "." or
// ".."). Trailing slashes do not count as a component.
std::string backup_path_for(const std::string& target);

// `bytes` as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace engine
