/*
 * Reads typed members out of a request payload and builds the two common error answers. The
 * readers go through member, so a payload that is not an object behaves like one with no members,
 * and a wrongly typed member like a missing one.
 */
#include "src/payload.h"

#include <algorithm>

namespace adapter {

namespace {

const json::Value* member(const json::Value& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

}  // namespace

// The pointer refers into the payload and must not outlive it. It lets callers tell a missing
// member from an empty string.
const std::string* payload_string(const json::Value& payload, std::string_view key) {
  const json::Value* v = member(payload, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

bool payload_true(const json::Value& payload, std::string_view key) {
  const json::Value* v = member(payload, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<uint64_t> payload_unsigned(const json::Value& payload, std::string_view key) {
  const json::Value* v = member(payload, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // Covers non-negative values stored as signed integers; -1 and 5.0 both end as none.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<std::string> project_root_from_payload(const json::Value& payload) {
  // An empty "path" is still a string, so it wins over "project_root".
  if (const std::string* path = payload_string(payload, "path")) return *path;
  if (const std::string* root = payload_string(payload, "project_root")) return *root;
  return std::nullopt;
}

uint64_t fuzzy_limit(const json::Value& payload) {
  std::optional<uint64_t> limit = payload_unsigned(payload, "limit");
  // Missing, mistyped, negative and zero limits all give 10; 7 stays 7 and 200 becomes 50.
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
