#include "service/payload.h"

#include <algorithm>

namespace adapter {

namespace {

// The member `key` as a dynamic value when it is a scalar; a list or an object is never
// made into a tree here, since no member read through these helpers is one.
std::optional<json::Value> scalar_member(std::string_view payload, std::string_view key) {
  std::optional<std::string_view> text = json::find_member(payload, key);
  if (!text || text->front() == '[' || text->front() == '{') return std::nullopt;
  json::Parsed parsed = json::read_json(*text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed.value);
}

}  // namespace

std::optional<std::string> payload_string(std::string_view payload, std::string_view key) {
  std::optional<json::Value> v = scalar_member(payload, key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::move(v->get_ref<std::string&>());
}

bool payload_true(std::string_view payload, std::string_view key) {
  std::optional<json::Value> v = scalar_member(payload, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<uint64_t> payload_unsigned(std::string_view payload, std::string_view key) {
  std::optional<json::Value> v = scalar_member(payload, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> project_root_from_payload(std::string_view payload) {
  if (std::optional<std::string> path = payload_string(payload, "path")) return path;
  return payload_string(payload, "project_root");
}

uint64_t fuzzy_limit(std::string_view payload) {
  std::optional<uint64_t> limit = payload_unsigned(payload, "limit");
  if (!limit || *limit == 0) return 10;
  return std::min<uint64_t>(*limit, 50);
}

ResponseEnvelope bad_request_error(const RequestEnvelope& request, std::string message) {
  return error_envelope(request, COMMON_BAD_REQUEST, std::move(message));
}

ResponseEnvelope internal_error(const RequestEnvelope& request, std::string message) {
  return error_envelope(request, COMMON_INTERNAL, std::move(message));
}

}  // namespace adapter
