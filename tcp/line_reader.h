// Line classification for the TCP port's line protocol. A line (see service/line_buffer.h
// for how lines are cut) is one of: blank (only White_Space), an HTTP GET request line ("GET "
// exactly at its start), a cross-site line (a browser's request line of another method, or its
// "Host:"/"Origin:" header), or an envelope line.
#pragma once

#include <string_view>

#include "service/line_buffer.h"

namespace adapter {

enum class LineKind { blank, get, cross_site, envelope };

// REQUIRES: `line` is valid UTF-8.
LineKind classify_line(std::string_view line);

// True for "METHOD SP target SP HTTP/1.d" with a method token (not checked against "GET").
bool is_http_request_line(std::string_view line);

// The second White_Space-separated field of a GET request line, "/" when there is none.
// REQUIRES: `line` is valid UTF-8.
std::string_view request_target(std::string_view line);

// True when `text` starts with `prefix`, ASCII letters compared without case and every
// other byte exactly (whatever the locale).
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

}  // namespace adapter
