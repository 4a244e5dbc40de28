// The shortest decimal digits of a double, the part that the reader's message form and the
// writer's JSON form of a float share.
#pragma once

#include <string>

namespace json {

// The shortest digits that read back as a double, and the decimal exponent of the first.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;  // value = 0.d1d2d3... * 10^(exponent + 1)
};

// The shortest digits of `value` (ties broken towards an even last digit). REQUIRES: finite.
ShortestDigits shortest_digits(double value);

}  // namespace json
