// What apply_patch shows of a change before and after it is made: how often the search
// text occurs, and a short unified diff of replacing every occurrence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mcp {

// Non-overlapping occurrences of `search` in `text`, left to right, as the service counts
// them. REQUIRES: !search.empty().
std::size_t count_occurrences(std::string_view text, std::string_view search);

// The unified diff (no context lines, headers "--- a/NAME" and "+++ b/NAME") of replacing
// every occurrence of `search` in `text` with `replace`: one hunk per run of changed lines.
// Cut after `max_bytes` with a last line "... (N more bytes)". REQUIRES: !search.empty().
std::string replacement_diff(std::string_view name, std::string_view text, std::string_view search,
                             std::string_view replace, std::size_t max_bytes);

}  // namespace mcp
