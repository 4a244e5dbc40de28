// The HTTP side of the port: the reply to a GET request line and its response text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace adapter {

struct HttpReply {
  uint16_t status = 200;
  std::string body;
};

// The reply to an HTTP GET of `target` ("/health", "/methods", else 404). The target is
// cut at its first '?'; nothing else is normalised. Takes the session map's lock briefly.
HttpReply route_get(std::string_view target);

// False for a header line of a GET that is a "Host:" header (name in any case) naming
// neither an IP literal (a.b.c.d, or [v6] in brackets), nor "localhost" or a name ending in
// ".localhost" (in any case), with or without a port; true for every other line. A page
// whose name an attacker rebinds to 127.0.0.1 sends its own name, so this keeps browsers
// from reading the service on behalf of other sites.
bool header_allows_answer(std::string_view line);

// The reply to a GET whose headers do not allow an answer: 403 with the body
// {"error_code":"HTTP_FORBIDDEN","message":"host not allowed","status":"error"}.
HttpReply forbidden_host_reply();

// The whole HTTP/1.1 response for `reply`: status line, the three fixed headers
// (Content-Type, Content-Length, "Connection: close"), a blank line and the body.
std::string http_response(const HttpReply& reply);

}  // namespace adapter
