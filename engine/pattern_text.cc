/*
 * Expands pattern shorthand in one left-to-right pass and tests names by exact comparison, keeping
 * no state.
 */
#include "engine/pattern_text.h"

namespace engine {

std::string with_white_space_class(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The bound check lets a trailing backslash be copied unchanged; "a\s+" becomes "a", the
    // class, then "+".
    if (pattern[i] == '\\' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += WHITE_SPACE_CLASS;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

bool is_control_keyword(std::string_view name) {
  // Whole-name, case-sensitive match: "format" and "If" both give false.
  return name == "if" || name == "for" || name == "while" || name == "catch" || name == "switch";
}

}  // namespace engine
