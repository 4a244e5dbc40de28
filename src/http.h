// The HTTP side of the port: the response text for a GET request line. The router itself,
// route_get, is declared in server.h.
#pragma once

#include <string>

#include "src/server.h"

namespace adapter {

// The whole HTTP/1.1 response for `reply`: status line, the three fixed headers
// (Content-Type, Content-Length, "Connection: close"), a blank line and the body.
std::string http_response(const HttpReply& reply);

}  // namespace adapter
