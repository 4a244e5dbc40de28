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

// The whole HTTP/1.1 response for `reply`: status line, the three fixed headers
// (Content-Type, Content-Length, "Connection: close"), a blank line and the body.
std::string http_response(const HttpReply& reply);

}  // namespace adapter
