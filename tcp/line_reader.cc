/*
 * Sorts a line into its kind by cheap tests on its start and shape, without parsing the envelope
 * itself. Request lines are matched byte by byte against strict single spaces, while
 * request_target splits on Unicode white space and so accepts looser lines. The views it returns
 * point into the caller's line, except for the literal "/".
 */
#include "tcp/line_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/engine.h"

namespace adapter {

namespace {

bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a NUL byte has to be excluded
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Moves `at` past White_Space (skip_space) or past everything else (!skip_space).
std::size_t skip_while(std::string_view text, std::size_t at, bool skip_space) {
  while (at < text.size()) {
    engine::CodePoint c = engine::code_point_at(text, at);
    if (engine::is_white_space(c.value) != skip_space) break;
    at += c.length;
  }
  // Keeps the result usable as a substr position should the last code point's length reach past
  // the end.
  return std::min(at, text.size());
}

}  // namespace

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(text[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool is_http_request_line(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size() && is_token_char(static_cast<unsigned char>(line[at]))) ++at;
  if (at == 0 || at >= line.size() || line[at] != ' ') return false;
  std::size_t target = ++at;
  // The unsigned comparison lets bytes from 0x80 up, as in UTF-8 text, belong to the target.
  while (at < line.size() && static_cast<unsigned char>(line[at]) > ' ' && line[at] != 0x7F) {
    ++at;
  }
  if (at == target || at >= line.size() || line[at] != ' ') return false;
  std::string_view version = line.substr(at + 1);
  return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' &&
         version[7] <= '9';
}

LineKind classify_line(std::string_view line) {
  if (engine::trim_white_space(line).empty()) return LineKind::blank;
  // Tested before the request line check, which would also match a complete GET line and call it
  // cross_site.
  if (line.starts_with("GET ")) return LineKind::get;
  if (is_http_request_line(line) || starts_with_ascii_ci(line, "host:") ||
      starts_with_ascii_ci(line, "origin:")) {
    return LineKind::cross_site;
  }
  return LineKind::envelope;
}

std::string_view request_target(std::string_view line) {
  std::size_t method_start = skip_while(line, 0, true);
  std::size_t method_end = skip_while(line, method_start, false);
  std::size_t target_start = skip_while(line, method_end, true);
  std::size_t target_end = skip_while(line, target_start, false);
  if (target_start == target_end) return "/";
  return line.substr(target_start, target_end - target_start);
}

}  // namespace adapter
