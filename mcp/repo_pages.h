// Pages of a repository map, for agents that cannot read a whole map (a large tree's map
// runs to many megabytes). A map is listed at one of three details: "declarations" (each
// file with its declarations), "files" (each file with its counts per kind) or "summary"
// (directories with their files and declarations). A page is {"detail":...,
// LIST:[...],"next_cursor":...,"remaining":N}: the items in path order from a start index,
// as many as fit in a byte budget on the wire (at least one). The cursor names the listing
// it was cut from (a generation) and the index of the next item, so concatenating the pages
// gives the whole list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"

namespace mcp {

inline constexpr uint64_t DEFAULT_PAGE_BYTES = 40'000;
inline constexpr uint64_t MAX_PAGE_BYTES = 1'000'000;

struct PageCursor {
  uint64_t generation = 0;
  std::size_t index = 0;
};

// "{generation}.{index}" in decimal.
std::string cursor_text(const PageCursor& cursor);
// The cursor written by cursor_text, or none for any other text.
std::optional<PageCursor> parse_cursor(std::string_view text);

// The bytes `item` (compact JSON) takes in a tool result: once as JSON text inside the text
// block (escaped), and once more as structured content when `structured`.
uint64_t wire_bytes(std::string_view item, bool structured);

// The map's files (the "files" of a syntax-mode repo.map answer, each {"path",
// "declarations":[{"kind",...}],...}, and its "skipped" files, each {"path","error"}), in
// path order, each path with `prefix` before it: at "declarations" each file as it is, at
// "files" {"path","kinds":{"KIND":N,...}} (a skipped file {"path","error"}). Compact JSON
// texts.
std::vector<std::string> declaration_items(const json::Value& files, std::string_view prefix);
std::vector<std::string> file_count_items(const json::Value& files, std::string_view prefix);

// The summary: {"path":DIR,"files":N,"declarations":N} for each directory that holds files
// of the map, down to the deepest level whose whole list fits in `max_bytes` on the wire
// (a directory at the last level counts everything below it; level 1 when none fits), in
// path order. `prefix` starts each path; the mapped directory itself is "." (or the prefix).
std::vector<std::string> summary_items(const json::Value& files, std::string_view prefix,
                                       uint64_t max_bytes, bool structured);

// The sum of wire_bytes over `items`.
uint64_t listing_wire_bytes(const std::vector<std::string>& items, bool structured);

struct RepoPage {
  std::string json;     // the page object, compact
  std::size_t end = 0;  // index after the page's last item
};

struct PageShape {
  std::string_view detail;     // the page's "detail"
  std::string_view list_name;  // the member that holds the items
  uint64_t max_bytes = DEFAULT_PAGE_BYTES;
  uint64_t generation = 0;  // carried by the next cursor
  bool structured = true;   // the result also carries the page as structured content
};

// The page of `items` that starts at `start` (REQUIRES: start <= items.size()): items are
// taken while the page stays within `max_bytes` on the wire, and always at least one. The
// next cursor is null on the last page.
RepoPage take_page(const std::vector<std::string>& items, std::size_t start,
                   const PageShape& shape);

}  // namespace mcp
