#include "service/patch_action.h"

#include <string>

#include "service/payload.h"

namespace adapter {

namespace {

json::Value patch_result_value(const engine::PatchResult& result) {
  return json::Value::object({{"backup_file", result.backup_file},
                              {"replacements", result.replacements},
                              {"target_file", result.target_file}});
}

ResponseEnvelope patch_error(const RequestEnvelope& request, const ErrorCode& code,
                             std::string message, const std::string& target,
                             const std::string& search) {
  return error_envelope(request, code, std::move(message),
                        json::Value::object({{"file", target}, {"search_excerpt", search}}));
}

// The text of the first element of "search_replace_blocks", or none when there is none.
std::optional<std::string_view> first_block(std::string_view payload) {
  std::optional<std::string_view> blocks = json::find_member(payload, "search_replace_blocks");
  return blocks ? json::first_element(*blocks) : std::nullopt;
}

std::string block_text(std::string_view block, std::string_view key) {
  return payload_string(block, key).value_or(std::string());
}

}  // namespace

ResponseEnvelope handle_patch_apply(const RequestEnvelope& request, const std::string&) {
  std::optional<std::string> target = payload_string(request.payload.text, "target");
  if (!target) return bad_request_error(request, "missing payload.target");
  std::optional<std::string_view> block = first_block(request.payload.text);
  if (!block) {
    return bad_request_error(request, "missing payload.search_replace_blocks[0]");
  }
  std::string search = block_text(*block, "search");
  std::string replace = block_text(*block, "replace");
  if (search.empty()) return bad_request_error(request, "empty search pattern");
  if (payload_true(request.payload.text, "force_patch_conflict")) {
    return patch_error(request, PATCHLET_CONFLICT, "simulated patch conflict", *target, search);
  }

  engine::Result<engine::PatchResult> result =
      engine::apply_search_replace(*target, search, replace);
  if (!result) {
    return patch_error(request, PATCHLET_APPLY_FAILED, "patch apply failed: " + result.error().text,
                       *target, search);
  }
  if (result->replacements == 0) {
    return patch_error(request, PATCHLET_SEARCH_MISS, "search block not found in target file",
                       *target, search);
  }
  return ok_envelope(request, patch_result_value(*result));
}

}  // namespace adapter
