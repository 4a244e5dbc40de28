/*
 * Runs tables of sample lines through classify_line and request_target, including near misses that
 * differ from a match by one blank, letter or digit. The expected kinds also fix the order of the
 * tests inside classify_line.
 */
#include "tcp/line_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace adapter {
namespace {

// "GET" is matched by exact case, so "get /health HTTP/1.1" falls through to the request line
// check and is cross_site, while "get /health" without a version is an envelope. "HTTP/1.11" is
// one character too long for a version.
TEST(LineReader, ClassifiesLines) {
  static const struct {
    const char* line;
    LineKind kind;
  } cases[] = {
      {"", LineKind::blank},
      {" \t\v\f", LineKind::blank},
      {"\u3000\u00a0\u2028", LineKind::blank},
      {"GET /health HTTP/1.1", LineKind::get},
      {"GET ", LineKind::get},
      {"GET \u3000", LineKind::get},
      {"GET\t/health", LineKind::envelope},
      {"get /health", LineKind::envelope},
      {" GET /health", LineKind::envelope},
      {"GET/health", LineKind::envelope},
      {"POST / HTTP/1.1", LineKind::cross_site},
      {"OPTIONS * HTTP/1.1", LineKind::cross_site},
      {"PUT /x?a=1 HTTP/1.0", LineKind::cross_site},
      {"get /health HTTP/1.1", LineKind::cross_site},
      {"POST / HTTP/2", LineKind::envelope},
      {"POST / HTTP/1.x", LineKind::envelope},
      {"POST  / HTTP/1.1", LineKind::envelope},
      {"POST / HTTP/1.1 ", LineKind::envelope},
      {"POST\t/ HTTP/1.1", LineKind::envelope},
      {"POST / HTTP/1.11", LineKind::envelope},
      {"PO(ST / HTTP/1.1", LineKind::envelope},
      {"Host: 127.0.0.1:8787", LineKind::cross_site},
      {"host:x", LineKind::cross_site},
      {"ORIGIN: http://example.test", LineKind::cross_site},
      {"Origin:", LineKind::cross_site},
      {" Host: x", LineKind::envelope},
      {"Hostname: x", LineKind::envelope},
      {"Host : x", LineKind::envelope},
      {R"({"version":"v0"})", LineKind::envelope},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_line(c.line), c.kind) << c.line;
  }
}

// Any Unicode white space ends a field: U+2028 cuts "/a" off from "b", and U+3000 separates like a
// blank. The query stays in the target, since route_get is what cuts it.
TEST(LineReader, RequestTarget) {
  static const struct {
    const char* line;
    const char* target;
  } cases[] = {
      {"GET /health HTTP/1.1", "/health"},
      {"GET ", "/"},
      {"GET    ", "/"},
      {"GET  /x  y", "/x"},
      {"GET \u3000/m\u3000HTTP/1.1", "/m"},
      {"GET /a\u2028b", "/a"},
      {"GET /health?x=1", "/health?x=1"},
      {"GET /\u00e9t\u00e9", "/\u00e9t\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_target(c.line), c.target) << c.line;
  }
}

}  // namespace
}  // namespace adapter
