// Pages of a repository map's file list, for agents that cannot read a whole map (a large
// tree's map runs to many megabytes). A page is {"files":[...],"next_cursor":...,
// "remaining_files":N}: the files in the map's own order from a start index, as many as fit
// in a byte budget (at least one). The cursor names the map it was cut from (a generation)
// and the index of the next file, so concatenating the pages gives the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"

namespace mcp {

inline constexpr uint64_t DEFAULT_PAGE_BYTES = 200'000;

struct PageCursor {
  uint64_t generation = 0;
  std::size_t index = 0;
};

// "{generation}.{index}" in decimal.
std::string cursor_text(const PageCursor& cursor);
// The cursor written by cursor_text, or none for any other text.
std::optional<PageCursor> parse_cursor(std::string_view text);

// The compact JSON text of each element of the map's "files" list, in order (empty when
// `files` is not a list).
std::vector<std::string> file_texts(const json::Value& files);

struct RepoPage {
  std::string json;     // the page object, compact
  std::size_t end = 0;  // index after the page's last file
};

// The page of `files` that starts at `start` (REQUIRES: start <= files.size()): files are
// taken while the "files" array stays within `max_bytes`, and always at least one. The next
// cursor carries `generation`; it is null on the last page.
RepoPage take_page(const std::vector<std::string>& files, std::size_t start, uint64_t max_bytes,
                   uint64_t generation);

}  // namespace mcp
