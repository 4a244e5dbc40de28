// Pieces shared by the engine's line patterns: the scanner's class and method patterns and
// the call-edge reader's declaration patterns.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// \s of a Unicode regular expression: the White_Space property as an RE2 character class,
// written out because RE2's own \s is ASCII-only. The patterns so see the same blanks as
// trim_white_space.
inline constexpr std::string_view WHITE_SPACE_CLASS =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

// `pattern` with every "\s" written as WHITE_SPACE_CLASS.
std::string with_white_space_class(std::string_view pattern);

// True for the control keywords whose lines look like declarations ("if", "for", "while",
// "catch", "switch"): a match that names one is not a declaration.
bool is_control_keyword(std::string_view name);

}  // namespace engine
