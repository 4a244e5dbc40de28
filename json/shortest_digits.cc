/*
 * Splits the shortest scientific text of a double into sign, digits and exponent: -123.456 is
 * written as "-1.23456e+02" and gives negative, "123456" and 2.
 */
#include "json/shortest_digits.h"

#include <charconv>
#include <string_view>

namespace json {

ShortestDigits shortest_digits(double value) {
  char buffer[64];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  ShortestDigits result;
  if (!text.empty() && text[0] == '-') {
    result.negative = true;
    text.remove_prefix(1);
  }
  size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') result.digits += c;
  }
  std::string_view exponent = text.substr(e + 1);
  // std::from_chars accepts no leading '+'; with it left in, "+21" would leave the exponent at 0.
  if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.exponent);
  return result;
}

}  // namespace json
