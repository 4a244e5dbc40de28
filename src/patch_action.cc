/*
 * Carries out a patch request by checking the payload step by step, handing the first
 * search/replace block to the engine and translating the result. Payload mistakes end as
 * bad-request errors before the engine is called. Errors from the later steps use patch_error,
 * which adds the file and the search text to the details.
 */
#include "src/patch_action.h"

#include <string>

#include "src/dispatcher.h"
#include "src/payload.h"

namespace adapter {

namespace {

json::Value patch_result_value(const engine::PatchResult& result) {
  return json::Value::object({{"backup_file", result.backup_file},
                              {"replacements", result.replacements},
                              {"target_file", result.target_file}});
}

// The whole search text goes into "search_excerpt"; it is not shortened here.
ResponseEnvelope patch_error(const RequestEnvelope& request, const ErrorCode& code,
                             std::string message, const std::string& target,
                             const std::string& search) {
  return error_envelope(request, code, std::move(message),
                        json::Value::object({{"file", target}, {"search_excerpt", search}}));
}

// The first element of "search_replace_blocks", or nullptr when there is none.
const json::Value* first_block(const json::Value& payload) {
  if (!payload.is_object()) return nullptr;
  auto blocks = payload.find("search_replace_blocks");
  if (blocks == payload.end() || !blocks->is_array() || blocks->empty()) return nullptr;
  // Points into the payload, so it is valid only as long as the request is. Further blocks are
  // ignored.
  return &blocks->front();
}

// A missing or non-string member becomes an empty string. For "replace" that is accepted as an
// empty replacement; for "search" the caller refuses it.
std::string block_text(const json::Value& block, std::string_view key) {
  const std::string* text = payload_string(block, key);
  return text ? *text : std::string();
}

}  // namespace

ResponseEnvelope handle_patch_apply(const RequestEnvelope& request) {
  const std::string* target = payload_string(request.payload, "target");
  if (target == nullptr) return bad_request_error(request, "missing payload.target");
  const json::Value* block = first_block(request.payload);
  if (block == nullptr) {
    return bad_request_error(request, "missing payload.search_replace_blocks[0]");
  }
  std::string search = block_text(*block, "search");
  std::string replace = block_text(*block, "replace");
  // Also catches a block that is not an object: for "x" as the first element, both texts come out
  // empty.
  if (search.empty()) return bad_request_error(request, "empty search pattern");
  // The hook comes after validation and before the engine call, so a simulated conflict leaves the
  // file untouched.
  if (payload_true(request.payload, "force_patch_conflict")) {
    return patch_error(request, PATCHLET_CONFLICT, "simulated patch conflict", *target, search);
  }

  engine::Result<engine::PatchResult> result =
      engine::apply_search_replace(*target, search, replace);
  if (!result) {
    return patch_error(request, PATCHLET_APPLY_FAILED, "patch apply failed: " + result.error().text,
                       *target, search);
  }
  // The engine counts a search without a match as success with zero replacements; here it becomes
  // an error of its own.
  if (result->replacements == 0) {
    return patch_error(request, PATCHLET_SEARCH_MISS, "search block not found in target file",
                       *target, search);
  }
  return ok_envelope(request, patch_result_value(*result));
}

}  // namespace adapter
