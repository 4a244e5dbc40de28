/*
 * Cuts a repository map's file list into JSON pages and converts the cursors that link them.
 * file_texts serializes each entry once; take_page joins a run of those texts by hand, which lets
 * it count bytes before it appends. The cursor it writes comes back through parse_cursor as the
 * next start index.
 */
#include "mcp/repo_pages.h"

#include <charconv>

#include "json/json_writer.h"

namespace mcp {

namespace {

template <typename Number>
bool parse_decimal(std::string_view text, Number& out) {
  // The largest 64-bit value has 20 digits; a 20-digit number that is still too large is caught by
  // from_chars.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string cursor_text(const PageCursor& cursor) {
  return std::to_string(cursor.generation) + "." + std::to_string(cursor.index);
}

std::optional<PageCursor> parse_cursor(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  PageCursor cursor;
  if (!parse_decimal(text.substr(0, dot), cursor.generation)) return std::nullopt;
  // Everything after the first dot must be digits, so "7.4.1" fails on its second dot.
  if (!parse_decimal(text.substr(dot + 1), cursor.index)) return std::nullopt;
  return cursor;
}

std::vector<std::string> file_texts(const json::Value& files) {
  std::vector<std::string> texts;
  if (!files.is_array()) return texts;
  texts.reserve(files.size());
  for (const json::Value& file : files) texts.push_back(json::write_compact(file));
  return texts;
}

RepoPage take_page(const std::vector<std::string>& files, std::size_t start, uint64_t max_bytes,
                   uint64_t generation) {
  RepoPage page;
  std::string& out = page.json;
  out = "{\"files\":[";
  // Index of the "[", so the budget covers the array alone, not the members around it.
  const std::size_t array_start = out.size() - 1;
  std::size_t end = start;
  while (end < files.size()) {
    // The array's size with this file: what is written so far, a comma, the file, "]".
    const uint64_t grown =
        (out.size() - array_start) + (end > start ? 1 : 0) + files[end].size() + 1;
    // Without `end > start`, an oversized file would give an empty page whose cursor never
    // advances.
    if (end > start && grown > max_bytes) break;
    if (end > start) out += ',';
    out += files[end];
    ++end;
  }
  out += "],\"next_cursor\":";
  if (end < files.size()) {
    json::append_string(out, cursor_text({generation, end}));
  } else {
    out += "null";
  }
  out += ",\"remaining_files\":";
  out += std::to_string(files.size() - end);
  out += '}';
  page.end = end;
  return page;
}

}  // namespace mcp
