#include "tcp/http.h"

#include <asio/ip/address.hpp>
#include <system_error>

#include "json/json_writer.h"
#include "service/envelope.h"
#include "tcp/line_reader.h"
#include "tcp/listen_address.h"
#include "service/registry.h"
#include "service/state.h"

namespace adapter {

namespace {

json::Value health_body() {
  json::Value body = json::Value::object();
  body["protocol_version"] = std::string(PROTOCOL_VERSION);
  body["service"] = "quorvelin-vorn-adapter";
  body["status"] = "ok";
  body["warmed_up"] = warmed_up();
  return body;
}

// The listing's member `key`, or `fallback` when the listing has none.
json::Value member_or(const json::Value& listing, const char* key, json::Value fallback) {
  auto it = listing.find(key);
  return it != listing.end() ? *it : fallback;
}

json::Value methods_body() {
  json::Value listing = capability_listing(any_bound_project());
  json::Value body = json::Value::object();
  body["active_project"] = member_or(listing, "active_project", nullptr);
  body["methods"] = member_or(listing, "methods", json::Value::array());
  body["status"] = "ok";
  body["summary"] = member_or(listing, "summary", json::Value::object());
  body["warmed_up"] = member_or(listing, "warmed_up", false);
  return body;
}

json::Value not_found_body() {
  json::Value body = json::Value::object();
  body["available"] = json::Value::array({"/health", "/methods"});
  body["error_code"] = "HTTP_NOT_FOUND";
  body["message"] = "endpoint not found";
  body["status"] = "error";
  return body;
}

json::Value forbidden_body() {
  json::Value body = json::Value::object();
  body["error_code"] = "HTTP_FORBIDDEN";
  body["message"] = "host not allowed";
  body["status"] = "error";
  return body;
}

bool is_port_text(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_ipv6_literal(std::string_view text) {
  std::error_code ec;
  asio::ip::make_address_v6(std::string(text), ec);
  return !ec;
}

bool is_local_name(std::string_view name) {
  constexpr std::string_view LOCALHOST = "localhost";
  constexpr std::string_view SUFFIX = ".localhost";
  if (name.size() == LOCALHOST.size()) return starts_with_ascii_ci(name, LOCALHOST);
  return name.size() > SUFFIX.size() &&
         starts_with_ascii_ci(name.substr(name.size() - SUFFIX.size()), SUFFIX);
}

// The value of a Host header: a host and an optional ":port".
bool is_allowed_host(std::string_view value) {
  if (is_ipv6_literal(value)) return true;  // without its brackets
  if (!value.empty() && value.front() == '[') {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = value.substr(close + 1);
    return is_ipv6_literal(value.substr(1, close - 1)) &&
           (rest.empty() || (rest.front() == ':' && is_port_text(rest.substr(1))));
  }
  std::string_view host = value;
  std::size_t colon = value.rfind(':');
  if (colon != std::string_view::npos) {
    if (!is_port_text(value.substr(colon + 1))) return false;
    host = value.substr(0, colon);
  }
  return parse_ipv4_literal(host).has_value() || is_local_name(host);
}

std::string_view trim_blanks_and_tabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool header_allows_answer(std::string_view line) {
  constexpr std::string_view HOST = "host:";
  if (!starts_with_ascii_ci(line, HOST)) return true;
  return is_allowed_host(trim_blanks_and_tabs(line.substr(HOST.size())));
}

HttpReply forbidden_host_reply() { return {403, json::write_compact(forbidden_body())}; }

HttpReply route_get(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") return {200, json::write_compact(health_body())};
  if (path == "/methods") return {200, json::write_compact(methods_body())};
  return {404, json::write_compact(not_found_body())};
}

std::string http_response(const HttpReply& reply) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += reply.status == 200 ? " OK" : reply.status == 403 ? " Forbidden" : " Not Found";
  out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(reply.body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += reply.body;
  return out;
}

}  // namespace adapter
