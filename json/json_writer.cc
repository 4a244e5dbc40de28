// Compact JSON text of a dynamic value, written the way the reference writes it: no blanks,
// object members in the map's (bytewise ascending) key order, integers in plain decimal,
// floats in their shortest form, strings with only what JSON requires escaped.
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "json/shortest_digits.h"
#include "json/utf8.h"

namespace json {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit texts, such as -9223372036854775808, have 20 characters, so to_chars has
  // room and its error code needs no check. It writes no terminator, hence the append by range.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Where the run of bytes that are written as they are (printable ASCII but '"' and '\\')
// that starts at `from` ends: eight bytes at a time, then one by one.
size_t plain_ascii_end(std::string_view text, size_t from) {
  constexpr uint64_t ONES = 0x0101010101010101;
  constexpr uint64_t HIGHS = 0x8080808080808080;
  auto has_zero = [](uint64_t w) { return (w - ONES) & ~w & HIGHS; };
  size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A byte at or above 0x80, below 0x20, a quote or a backslash.
    uint64_t special = (w | (w - 0x20 * ONES) | has_zero(w ^ ('"' * ONES)) |
                        has_zero(w ^ ('\\' * ONES))) &
                       HIGHS;
    if (special != 0) break;
  }
  for (; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
  }
  return i;
}

}  // namespace

std::string float_text_json(double value) {
  ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  if (value == 0) return out + "0.0";
  int length = static_cast<int>(d.digits.size());
  int kk = d.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  int k = kk - length;
  if (k >= 0 && kk <= 16) {
    out += d.digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(d.digits, 0, static_cast<size_t>(kk));
    out += '.';
    out.append(d.digits, static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out += d.digits;
  } else {
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  size_t plain_start = 0;
  auto flush = [&](size_t end) { out.append(text.substr(plain_start, end - plain_start)); };
  for (size_t i = 0; i < text.size();) {
    i = plain_ascii_end(text, i);
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      Utf8Sequence sequence = decode_utf8(text, i);
      if (sequence.valid) {
        i += sequence.length;
        continue;
      }
      flush(i);
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      plain_start = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += HEX_DIGITS[c >> 4];
        out += HEX_DIGITS[c & 0xF];
    }
    plain_start = ++i;
  }
  flush(text.size());
  out += '"';
}

// Recurses into arrays and objects, appending to the same buffer, so nested values need no
// temporary strings of their own. Stack use grows with nesting depth.
void append_compact(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_unsigned:
      append_integer(out, value.get<uint64_t>());
      return;
    case Value::value_t::number_integer:
      append_integer(out, value.get<int64_t>());
      return;
    case Value::value_t::number_float: {
      double f = value.get<double>();
      if (std::isfinite(f)) {
        out += float_text_json(f);
      } else {
        out += "null";  // JSON has no infinities or NaN
      }
      return;
    }
    case Value::value_t::string:
      append_string(out, value.get_ref<const Value::string_t&>());
      return;
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.get_ref<const Value::array_t&>()) {
        // The comma goes before every item but the first, so an empty array becomes [] with no
        // special case.
        if (!first) out += ',';
        first = false;
        append_compact(out, item);
      }
      out += ']';
      return;
    }
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Value::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_compact(out, member);
      }
      out += '}';
      return;
    }
  }
}

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

RawValue raw_value(const Value& value) { return RawValue{write_compact(value)}; }

}  // namespace json
