// Reading and writing UTF-8 one sequence at a time: the one decoder and encoder of the JSON
// layer, the engine and the adapter. Well-formed means Unicode's table of well-formed byte sequences: no
// overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// One sequence of a UTF-8 text. For a well-formed sequence, its code point and its length in
// bytes. For bytes that are not one, `valid` is false, `code_point` is U+FFFD and `length`
// is that of the maximal ill-formed subsequence (at least 1): the bytes a lossy reader
// replaces with one U+FFFD.
struct Utf8Sequence {
  char32_t code_point = 0xFFFD;
  std::size_t length = 1;
  bool valid = false;
};

// The sequence that starts at `text[at]`. REQUIRES: at < text.size().
// Inline: the writer, the validator and the scanners call it for every non-ASCII character.
inline Utf8Sequence decode_utf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  std::size_t good = 1;  // bytes of a well-formed prefix
  for (; good < length && at + good < text.size(); ++good) {
    unsigned char b = byte(at + good);
    if (good == 1 ? b < low || b > high : (b & 0xC0) != 0x80) break;
    value = (value << 6) | (b & 0x3F);
  }
  if (good < length) return {0xFFFD, good, false};
  return {value, length, true};
}

// Where the sequence that ends just before `text[end]` starts: `end - 1` moved back over
// continuation bytes, but not before 0. REQUIRES: 0 < end <= text.size().
inline std::size_t utf8_sequence_start(std::string_view text, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Appends the UTF-8 form of `code_point`. REQUIRES: a scalar value (not a surrogate, at most
// U+10FFFF).
inline void append_utf8(std::string& out, char32_t code_point) {
  auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace json
