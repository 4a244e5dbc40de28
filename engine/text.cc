// White_Space, UTF-8 validation, Unicode lower-casing and the system's error texts, shared
// by the engine and the adapter.
#include <string.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "engine/engine.h"
#include "json/utf8.h"

namespace engine {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      // p + i need not be aligned for a uint64_t, so the bytes are copied rather than read through
      // a cast pointer.
      __builtin_memcpy(&word, p + i, 8);
      // The mask picks the top bit of all eight bytes, so byte order does not matter. A hit leaves
      // i where it is, and the steps below advance one character at a time past the non-ASCII one.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    json::Utf8Sequence sequence = json::decode_utf8(bytes, i);
    if (!sequence.valid) return false;
    i += sequence.length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    json::Utf8Sequence first = json::decode_utf8(text, 0);
    if (!first.valid || !is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    // The last character is found from the end backwards: for "a" followed by U+00A0 (two bytes),
    // start is 1 and 3 - 1 = 2 bytes are removed.
    std::size_t start = json::utf8_sequence_start(text, text.size());
    json::Utf8Sequence last = json::decode_utf8(text, start);
    if (!last.valid || !is_white_space(last.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    json::Utf8Sequence sequence = json::decode_utf8(bytes, i);
    if (sequence.valid) {
      out.append(bytes.substr(i, sequence.length));
    } else {
      // U+FFFD in UTF-8, one for each ill-formed sequence; the length reported for it must be at
      // least 1 or the loop would not advance.
      out.append("\xEF\xBF\xBD");
    }
    i += sequence.length;
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale keeps the result the same whatever the process's locale; a Turkish one would
  // lower "I" to a dotless i.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Empty text counts as ASCII. Without the cast, a signed char holding 0xC3 would be negative and
// pass the comparison.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

CodePoint code_point_at(std::string_view text, std::size_t at) {
  json::Utf8Sequence sequence = json::decode_utf8(text, at);
  return {sequence.code_point, sequence.length};
}

std::string system_error_text(int error_number) {
  char buffer[256];
  // The text may lie in buffer, so it is copied into the returned string before buffer goes.
  return ::strerror_r(error_number, buffer, sizeof buffer);  // the GNU form returns the text
}

}  // namespace engine
