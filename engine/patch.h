// The pieces of the search/replace patch: literal matching and the backup path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

// The number of non-overlapping occurrences of `search` in `content`, scanning from the
// start and resuming after each occurrence ("aaaa" holds "aa" twice). REQUIRES:
// !search.empty().
uint64_t count_occurrences(std::string_view content, std::string_view search);

// `content` with each of its `count` occurrences of `search` (as counted above) replaced by
// `replace`, inserted literally and never searched again. May throw std::bad_alloc.
// REQUIRES: !search.empty(), count == count_occurrences(content, search).
std::string replace_occurrences(std::string_view content, std::string_view search,
                                std::string_view replace, uint64_t count);

// The backup path of `target`: its last component replaced by "{name}.patchlet.bak", where
// a name that is not UTF-8 becomes "unknown_file"; "unknown_file.patchlet.bak" appended
// when the path has no last component (it is empty, names the root, or ends in "." or
// ".."). Trailing slashes do not count as a component.
std::string backup_path_for(const std::string& target);

// `bytes` as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace engine
