/*
 * Pins the exact text of the GET replies, the full response text and the verdict of the Host
 * header check. The tables feed one input after another to the function under test, and a failing
 * case prints its input. EXPECT checks let the rest of a table run after a failure. Bodies are
 * compared as whole strings or fixed fragments, so a change in key order or spacing fails here
 * even when the JSON means the same.
 */
#include "tcp/http.h"

#include <gtest/gtest.h>

namespace adapter {
namespace {

// Holds only while the service reports that it is not warmed up, since the flag is part of the
// compared text.
constexpr const char* HEALTH =
    R"({"protocol_version":"v0","service":"quorvelin-vorn-adapter","status":"ok","warmed_up":false})";
constexpr const char* NOT_FOUND =
    R"({"available":["/health","/methods"],"error_code":"HTTP_NOT_FOUND",)"
    R"("message":"endpoint not found","status":"error"})";

// Matching is exact once the query is cut off: case and a trailing slash matter. "/health%3F"
// keeps its escape and gets 404, while "?/health" is cut to an empty target and gets 404 too.
TEST(Http, RouteGetTargets) {
  static const struct {
    const char* target;
    uint16_t status;
    const char* body;
  } cases[] = {
      {"/health", 200, HEALTH},
      {"/health?x=1", 200, HEALTH},
      {"/health?", 200, HEALTH},
      {"/Health", 404, NOT_FOUND},
      {"/health/", 404, NOT_FOUND},
      {"/", 404, NOT_FOUND},
      {"", 404, NOT_FOUND},
      {"/health%3F", 404, NOT_FOUND},
      {"?/health", 404, NOT_FOUND},
      {"/methods/", 404, NOT_FOUND},
      {"http://x/health", 404, NOT_FOUND},
  };
  for (const auto& c : cases) {
    HttpReply reply = route_get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

// Checks only the two ends of the listing, so the entries between them may change without touching
// this test, but the counts in the summary may not.
TEST(Http, MethodsBodyCopiesTheListing) {
  HttpReply reply = route_get("/methods?verbose");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.rfind(R"({"active_project":null,"methods":[{"action":"system.health",)", 0),
            0u)
      << reply.body;
  // If the marker is absent, find returns npos and substr throws, which fails the test.
  std::string tail = reply.body.substr(reply.body.find(R"(],"status")"));
  EXPECT_EQ(tail, R"(],"status":"ok","summary":{"requires_project_activation_methods":5,)"
                  R"("requires_warmup_methods":5,"total_methods":10},"warmed_up":false})");
  EXPECT_EQ(reply.body.find("protocol_version"), std::string::npos);
}

TEST(Http, ResponseTemplate) {
  // Content-Length counts bytes: the body has nine characters, but "é" takes two bytes in UTF-8,
  // which gives 10.
  EXPECT_EQ(http_response({200, "{\"a\":\"é\"}"}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\n{\"a\":\"é\"}");
  EXPECT_EQ(http_response({404, "{}"}),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
}

// Only dotted decimal counts as an IPv4 literal, so 0x7f.0.0.1 and 2130706433 are refused.
// Brackets must hold an IPv6 literal and be followed by nothing or a port. An empty port passes,
// one with a letter does not.
TEST(Http, HostHeaderNamesThisMachineOrAnAddress) {
  static const struct {
    const char* line;
    bool allowed;
  } cases[] = {
      {"Host: localhost", true},
      {"Host: localhost:8787", true},
      {"host: LocalHost:8787", true},
      {"HOST:\tlocalhost\t", true},
      {"Host:localhost", true},
      {"Host: app.localhost:80", true},
      {"Host: a.b.LOCALHOST", true},
      {"Host: 127.0.0.1:8787", true},
      {"Host: 127.8.9.10", true},
      {"Host: [::1]:8787", true},
      {"Host: [::1]", true},
      {"Host: ::1", true},
      {"Host: 192.0.2.7:8787", true},  // an address literal is no name that can be rebound
      {"Host: [fd00::2]:1", true},
      {"Host: localhost:", true},
      {"Host: evil.example", false},
      {"Host: evil.example:8787", false},
      {"Host: localhost.evil.example", false},
      {"Host: evillocalhost", false},
      {"Host: .localhost.", false},
      {"Host: localhost.", false},
      {"Host: 127.0.0.1.nip.io", false},
      {"Host: 0x7f.0.0.1", false},
      {"Host: 2130706433", false},
      {"Host: localhost:80a", false},
      {"Host: [::1", false},
      {"Host: [::1]x", false},
      {"Host: [localhost]", false},
      {"Host: ", false},
      {"Host:", false},
      {"Host: local host", false},
      {"X-Forwarded-Host: evil.example", true},  // only the Host header counts
      {"Hostname: evil.example", true},
      {"Host : evil.example", true},  // not a Host header: no blank before the colon
      {"User-Agent: x", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(header_allows_answer(c.line), c.allowed) << c.line;
}

TEST(Http, ForbiddenHostReply) {
  EXPECT_EQ(http_response(forbidden_host_reply()),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 77\r\nConnection: close\r\n\r\n"
            R"({"error_code":"HTTP_FORBIDDEN","message":"host not allowed","status":"error"})");
}

}  // namespace
}  // namespace adapter
