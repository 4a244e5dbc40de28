// White_Space, UTF-8 validation, Unicode lower-casing and the system's error texts, shared
// by the engine and the adapter.
#include <string.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "engine/engine.h"

namespace engine {

// The Unicode White_Space property, which is wider than ASCII isspace. U+200B is not part of it.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

// Length of the UTF-8 sequence that starts at `p`, and its code point; 0 when malformed.
std::size_t decode_one(const unsigned char* p, std::size_t n, char32_t& out) {
  // Reads p[0] before looking at `n`, so callers must pass at least one byte. `out` is written
  // only on success.
  unsigned char b = p[0];
  if (b < 0x80) {
    out = b;
    return 1;
  }
  std::size_t len;
  char32_t c;
  // The smallest code point that needs this length. It exposes overlong forms: C0 AF decodes to
  // 0x2F, below 0x80, and is refused.
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a lead of 0xF8 and above.
    return 0;
  }
  if (n < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[i] & 0x3F);
  }
  // Checked on the finished value: ED A0 80 gives 0xD800, a surrogate, and F4 90 80 80 gives
  // 0x110000, past the last code point.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  out = c;
  return len;
}

// The code point that ends just before `end`, and where it starts.
const unsigned char* previous_code_point(const unsigned char* begin, const unsigned char* end,
                                         char32_t& out) {
  // Needs begin < end. Steps back over continuation bytes to the lead: for E3 80 80 it moves two
  // bytes from the last. If decoding fails, `out` keeps the caller's value, so callers set it to
  // 0, which is not White_Space.
  const unsigned char* p = end - 1;
  while (p > begin && (*p & 0xC0) == 0x80) --p;
  decode_one(p, end - p, out);
  return p;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      __builtin_memcpy(&word, p + i, 8);
      // A set high bit marks a non-ASCII byte somewhere in the word. The steps below then go byte
      // by byte up to it, and the outer loop returns to whole words after it.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The fast path can end exactly at n, where p[i] would be out of bounds.
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t c;
    std::size_t len = decode_one(p + i, n - i, c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The result is a view into `text` and is valid only as long as its storage. Text that is all
// White_Space is used up by the first loop and gives an empty view.
std::string_view trim_white_space(std::string_view text) {
  auto begin = reinterpret_cast<const unsigned char*>(text.data());
  auto end = begin + text.size();
  while (begin < end) {
    char32_t c = 0;
    std::size_t len = decode_one(begin, end - begin, c);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  while (end > begin) {
    char32_t c = 0;
    const unsigned char* start = previous_code_point(begin, end, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return std::string_view(reinterpret_cast<const char*>(begin), end - begin);
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    std::size_t length = 0;
    // Narrowing the second byte for E0, ED, F0 and F4 rules out overlong forms, surrogates and
    // values above 0x10FFFF before anything is copied.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    // E2 82 "A" reaches good = 2 of 3, so the two bytes become one U+FFFD and "A" is kept. In ED
    // A0 80, A0 is above 0x9F, so good stays 1 and each of the three bytes gets its own
    // replacement.
    std::size_t good = length == 0 ? 0 : 1;  // bytes of a well-formed prefix
    if (length > 1) {
      if (i + 1 < n && p[i + 1] >= low && p[i + 1] <= high) {
        good = 2;
        while (good < length && i + good < n && (p[i + good] & 0xC0) == 0x80) ++good;
      }
    }
    if (length != 0 && good == length) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least one byte is consumed, or an invalid lead would loop forever.
      i += std::max<std::size_t>(good, 1);
    }
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  // ASCII text skips the round trip through UTF-16.
  if (is_ascii(text)) return ascii_lower(text);
  std::string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale keeps the result independent of the machine's settings; under Turkish rules
  // "I" would not become "i". The byte length can change.
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_ascii(std::string_view text) {
  // The cast matters where char is signed: there every byte would compare below 0x80. Empty text
  // counts as ASCII.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `at` must be inside `text` and at the start of a sequence in valid UTF-8, as nothing is
// validated here.
CodePoint code_point_at(std::string_view text, std::size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 80 A8
  // starts from 2, then becomes 0x80 and 0x2028.
  char32_t value = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
    value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  return {value, length};
}

std::string system_error_text(int error_number) {
  char buffer[256];
  // The returned pointer may be to a fixed string and not to `buffer`, so only the return value is
  // used. It is copied into the std::string before `buffer` goes away.
  return ::strerror_r(error_number, buffer, sizeof buffer);  // the GNU form returns the text
}

}  // namespace engine
