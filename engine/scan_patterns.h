// The two fixed patterns of the static index (class and method declarations), applied to
// one line at a time with the semantics of a Unicode-aware, leftmost-first regex engine.
#pragma once

#include <re2/re2.h>

#include <optional>
#include <string_view>

namespace engine {

// True for the word characters of Unicode regular expressions: Alphabetic, the marks (M),
// decimal digits (Nd), connector punctuation (Pc) and Join_Control, as ICU knows them.
bool is_word_char(char32_t code_point);

// Group 4 of the method pattern in a line that matches it. Nothing before the pattern's
// "\(" can be a "(", so that is the line's first "("; the name is followed by White_Space
// only and preceded by at least one White_Space character (the "\s+" after group 3), and
// greedy group 3 cannot take any of it, so the name is the whole run of identifier
// characters that ends at the last non-White_Space character before that "(".
// REQUIRES: the method pattern matches `line`.
std::string_view method_name_of_match(std::string_view line);

// The compiled class and method patterns. RE2's own \s and \b are ASCII-only, so White_Space
// is written out as a class, and the leading \b of the class pattern is checked here on the
// decoded code point before a candidate match. Matching is linear in the line's length.
//
// Safe to share between threads, but RE2 guards its DFA cache with a lock that every search
// takes, so a thread that runs many searches is faster with its own instance.
class ScanPatterns {
 public:
  ScanPatterns();
  ScanPatterns(const ScanPatterns&) = delete;
  ScanPatterns& operator=(const ScanPatterns&) = delete;

  // Empty when both patterns compiled, else RE2's complaint (cannot happen for the fixed
  // patterns; kept so that a broken pattern fails the scan instead of matching nothing).
  std::string_view compile_error() const;

  // Group 2 (the name) of the first match of the class pattern in `line`.
  // REQUIRES: `line` is valid UTF-8 without "\n".
  std::optional<std::string_view> find_class(std::string_view line) const;

  // Group 4 (the name) when the method pattern matches `line`; the keyword filter is the
  // caller's. RE2 only tests the line (asking it for groups is several times slower); the
  // group is then read off the matched line, see method_name_of_match.
  // REQUIRES: `line` is valid UTF-8 without "\n".
  std::optional<std::string_view> match_method(std::string_view line) const;

  // The same, with group 4 as RE2 captures it; the reference for match_method.
  std::optional<std::string_view> match_method_with_groups(std::string_view line) const;

 private:
  re2::RE2 class_;
  re2::RE2 method_;
};

}  // namespace engine
