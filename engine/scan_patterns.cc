/*
 * Pulls the declared name out of a single line of Java text with two RE2 patterns, one for types
 * and one for methods. The constructor compiles both, and a pattern that failed shows up only
 * through compile_error, so that is asked before any matching. A class match is accepted after a
 * look at the character before it, while a method match is a plain yes or no followed by a
 * backward walk from the parenthesis. Names come back as views into the caller's line and live no
 * longer than it does.
 */
#include "engine/scan_patterns.h"

#include <unicode/uchar.h>

#include <string>

#include "engine/engine.h"
#include "engine/pattern_text.h"
#include "json/utf8.h"

namespace engine {

namespace {

// \b(class|interface|enum)\s+([A-Za-z_][A-Za-z0-9_]*) without its \b, which find_class checks.
std::string class_pattern() {
  // The quantifiers are appended directly to this string, so it has to stay a single bracketed
  // class.
  std::string ws(WHITE_SPACE_CLASS);
  return "(class|interface|enum)" + ws + "+([A-Za-z_][A-Za-z0-9_]*)";
}

// ^\s*(public|protected|private)?\s*(static\s+)?([A-Za-z0-9_<>\[\], ?]+)\s+
// ([A-Za-z_][A-Za-z0-9_]*)\s*\(([^)]*)\)\s*\{\s*$
std::string method_pattern() {
  std::string ws(WHITE_SPACE_CLASS);
  return "^" + ws + "*(public|protected|private)?" + ws + "*(static" + ws +
         R"(+)?([A-Za-z0-9_<>\[\], ?]+))" + ws + "+([A-Za-z_][A-Za-z0-9_]*)" + ws +
         R"(*\(([^)]*)\))" + ws + R"(*\{)" + ws + "*$";
}

re2::RE2::Options pattern_options() {
  re2::RE2::Options options;  // UTF-8, case-sensitive, leftmost-first, not multi-line
  options.set_log_errors(false);
  return options;
}

// The code point that ends at `end` in valid UTF-8.
char32_t code_point_before(const char* begin, const char* end) {
  // Needs begin < end; find_class tests start == 0 first.
  std::string_view text(begin, static_cast<std::size_t>(end - begin));
  return json::decode_utf8(text, json::utf8_sequence_start(text, text.size())).code_point;
}

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view view_of(const re2::StringPiece& piece) {
  return std::string_view(piece.data(), piece.size());
}

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  auto cp = static_cast<UChar32>(c);
  // Letters such as "é" count as word characters here, so "éclass Foo" has no boundary before
  // "class".
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  if (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) return true;
  return u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL);
}

ScanPatterns::ScanPatterns()
    : class_(class_pattern(), pattern_options()), method_(method_pattern(), pattern_options()) {}

std::string_view ScanPatterns::compile_error() const {
  // The view points into the RE2 object's own error string, so copy it if it must outlive this
  // object.
  if (!class_.ok()) return class_.error();
  if (!method_.ok()) return method_.error();
  return {};
}

std::optional<std::string_view> ScanPatterns::find_class(std::string_view line) const {
  re2::StringPiece text(line.data(), line.size());
  re2::StringPiece groups[3];
  std::size_t from = 0;
  while (from < line.size() &&
         class_.Match(text, from, line.size(), re2::RE2::UNANCHORED, groups, 3)) {
    // A match starts at an ASCII keyword, so the byte before it ends a whole code point.
    std::size_t start = groups[0].data() - line.data();
    bool at_boundary =
        start == 0 || !is_word_char(code_point_before(line.data(), line.data() + start));
    if (at_boundary && groups[2].data() != nullptr) return view_of(groups[2]);
    // Resumes one byte on, not after the match, since a rejected match can swallow a good one. In
    // "xclass class Foo" the match at 1 takes "class" as its name and fails on the "x"; from 2 the
    // search finds "class Foo" at 7.
    from = start + 1;
  }
  return std::nullopt;
}

std::string_view method_name_of_match(std::string_view line) {
  std::size_t end = line.find('(');
  while (end > 0) {
    auto last = static_cast<unsigned char>(line[end - 1]);
    if (last < 0x80) {
      if (last != ' ' && (last < '\t' || last > '\r')) break;
      --end;
      continue;
    }
    std::size_t start = json::utf8_sequence_start(line, end);
    if (!is_white_space(json::decode_utf8(line, start).code_point)) break;
    end = start;
  }
  // In "  void run (int a) {" end moves from 11 to 10, then start from 10 to 7, giving "run".
  std::size_t start = end;
  while (start > 0 && is_identifier_byte(line[start - 1])) --start;
  return line.substr(start, end - start);
}

std::optional<std::string_view> ScanPatterns::match_method(std::string_view line) const {
  re2::StringPiece text(line.data(), line.size());
  if (!method_.Match(text, 0, line.size(), re2::RE2::ANCHOR_START, nullptr, 0)) return std::nullopt;
  return method_name_of_match(line);
}

std::optional<std::string_view> ScanPatterns::match_method_with_groups(
    std::string_view line) const {
  re2::StringPiece text(line.data(), line.size());
  // Slots for the whole match and groups 1 to 4; the parameter list, group 5, is not requested.
  re2::StringPiece groups[5];
  if (!method_.Match(text, 0, line.size(), re2::RE2::ANCHOR_START, groups, 5)) return std::nullopt;
  if (groups[4].data() == nullptr) return std::nullopt;  // an unmatched group has no data
  return view_of(groups[4]);
}

}  // namespace engine
