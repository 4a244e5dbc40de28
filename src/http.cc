/*
 * Answers plain HTTP GETs with JSON. route_get picks a body builder by path and yields a status
 * with compact JSON text, which http_response then frames as a full message. The bodies are built
 * anew for each request from the current warmup state and capability listing.
 */
#include "src/http.h"

#include "json/json_writer.h"
#include "src/envelope.h"
#include "src/registry.h"
#include "src/state.h"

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
  // A GET carries no request context to look a project up by, so any bound project serves for the
  // listing.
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

}  // namespace

HttpReply route_get(std::string_view target) {
  // Without a '?' find returns npos and substr keeps the whole target. "/health?x=1" becomes
  // "/health", while "/health/" stays as it is and gets a 404.
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/health") return {200, json::write_compact(health_body())};
  if (path == "/methods") return {200, json::write_compact(methods_body())};
  return {404, json::write_compact(not_found_body())};
}

std::string http_response(const HttpReply& reply) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(reply.status);
  // Two reason phrases are enough because route_get produces only 200 and 404; another status
  // would need its own.
  out += reply.status == 200 ? " OK" : " Not Found";
  out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  // The length counts bytes, not characters, as HTTP requires.
  out += std::to_string(reply.body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += reply.body;
  return out;
}

}  // namespace adapter
