/*
 * Finds names by scanning a file's bytes, while callers give and receive UTF-16 columns. Both
 * entry points read the file on each call, drop `line` newlines to reach the starting line, turn
 * the column into a byte offset, match from there, and turn the byte found back into a column. No
 * state is kept between calls. On failure name_position returns the position it was given,
 * renamed_as_position nothing.
 */
#include "engine/name_position.h"

#include <algorithm>
#include <string_view>

#include "engine/regular_file.h"
#include "json/utf8.h"

namespace engine {

namespace {

bool is_identifier_byte(char c) {
  // Bytes from 0x80 up belong to multi-byte characters, so "f" directly followed by "é" is not
  // taken for the whole word "f".
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The bytes of the character at `line[at]` and the UTF-16 units it counts for: two for a
// character past U+FFFF, else one (bytes that are not UTF-8 count as the one U+FFFD a
// decoder makes of them).
std::pair<std::size_t, uint64_t> utf16_step(std::string_view line, std::size_t at) {
  json::Utf8Sequence c = json::decode_utf8(line, at);
  return {c.length, c.code_point > 0xFFFF ? 2 : 1};
}

// The byte offset in `line` of the UTF-16 column `column` (the line's length past its end).
std::size_t byte_of_utf16_column(std::string_view line, uint64_t column) {
  std::size_t i = 0;
  // Steps whole characters: in "é😀x" column 3 is byte 6, and column 2, inside the pair, also moves
  // on to byte 6.
  for (uint64_t units = 0; i < line.size() && units < column;) {
    auto [length, counted] = utf16_step(line, i);
    units += counted;
    i += length;
  }
  return std::min(i, line.size());
}

uint64_t utf16_column_of_byte(std::string_view line, std::size_t byte) {
  uint64_t units = 0;
  for (std::size_t i = 0; i < byte && i < line.size();) {
    auto [length, counted] = utf16_step(line, i);
    units += counted;
    i += length;
  }
  return units;
}

}  // namespace

std::pair<uint64_t, uint64_t> name_position(const std::string& path, uint64_t line,
                                            uint64_t character, const std::string& name) {
  Result<std::string> text = read_file_bytes(path);
  if (!text || name.empty()) return {line, character};
  std::string_view rest = *text;
  for (uint64_t i = 0; i < line; ++i) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return {line, character};
    rest.remove_prefix(nl + 1);
  }
  for (uint64_t l = line; l <= line + NAME_SEARCH_LINES && !rest.empty(); ++l) {
    std::size_t nl = rest.find('\n');
    std::string_view text_line = rest.substr(0, nl);
    std::size_t from = l == line ? byte_of_utf16_column(text_line, character) : 0;
    // A rejected hit resumes one byte later: for "f" in "export function f", the hit at 7 fails
    // because "u" follows, and the one at 16 is returned.
    for (std::size_t at = text_line.find(name, from); at != std::string_view::npos;
         at = text_line.find(name, at + 1)) {
      bool starts = at == 0 || !is_identifier_byte(text_line[at - 1]);
      std::size_t after = at + name.size();
      bool ends = after >= text_line.size() || !is_identifier_byte(text_line[after]);
      if (starts && ends) return {l, utf16_column_of_byte(text_line, at)};
    }
    // On a last line without a newline, nl + 1 would wrap to 0 and the same line would be searched
    // again under the next number.
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return {line, character};
}

std::optional<std::pair<uint64_t, uint64_t>> renamed_as_position(const std::string& path,
                                                                 uint64_t line,
                                                                 uint64_t character,
                                                                 std::string_view word) {
  Result<std::string> text = read_file_bytes(path);
  if (!text || word.empty()) return std::nullopt;
  std::string_view rest = *text;
  for (uint64_t i = 0; i < line; ++i) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
  std::string_view text_line = rest.substr(0, rest.find('\n'));
  std::size_t at = byte_of_utf16_column(text_line, character);
  // Advances the shared `at` and fails when nothing was skipped, so each part must be at least one
  // byte long.
  auto skip = [&](auto keep) {
    std::size_t from = at;
    while (at < text_line.size() && keep(text_line[at])) ++at;
    return at > from;
  };
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (!skip(is_identifier_byte) || !skip(blank)) return std::nullopt;
  if (text_line.substr(at, word.size()) != word) return std::nullopt;
  at += word.size();
  // The blank required here keeps "as" from matching the start of "assets". In "helper as h" from
  // column 0, `at` goes 6, 7, 9, 10, and column 10 is returned.
  if (!skip(blank)) return std::nullopt;
  std::size_t local = at;
  if (!skip(is_identifier_byte)) return std::nullopt;
  return std::pair<uint64_t, uint64_t>{line, utf16_column_of_byte(text_line, local)};
}

}  // namespace engine
