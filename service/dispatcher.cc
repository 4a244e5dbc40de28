/*
 * Answers a request from its registry row: the version gate comes first, then the row's warmup and
 * project gates, then its handler. The root that the project gate resolves is passed on to the
 * handler.
 */
#include "service/dispatcher.h"

#include <utility>

#include "service/payload.h"
#include "service/registry.h"
#include "service/state.h"

namespace adapter {

bool action_blocks(std::string_view action) {
  const MethodSpec* method = find_method(action);
  // An unknown action counts as not blocking, since dispatch_action answers it without running a
  // handler.
  return method && method->blocking;
}

std::optional<std::string> resolve_project_root(const RequestEnvelope& request) {
  // An empty string is still a root here: a payload {"path":""} wins over the project bound to the
  // context.
  if (auto root = project_root_from_payload(request.payload.text)) return root;
  return active_project_for(request);
}

ResponseEnvelope check_version_and_dispatch(const RequestEnvelope& request) {
  if (request.version != PROTOCOL_VERSION) {
    return error_envelope(request, COMMON_BAD_REQUEST, "unsupported version: " + request.version,
                          json::Value::object({{"supported_version", PROTOCOL_VERSION}}));
  }
  return dispatch_action(request);
}

// The row of the action decides everything: its handler, and the gate that its listing
// flags announce, checked in that order (warmup, then the project root).
ResponseEnvelope dispatch_action(const RequestEnvelope& request) {
  const MethodSpec* method = find_method(request.action);
  if (!method) return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
  if (method->requires_warmup && !warmed_up()) {
    return warmup_required_error(request, request.action);
  }
  // Stays empty for a row without the project flag, and its handler receives it so.
  std::string root;
  if (method->requires_project_activation) {
    std::optional<std::string> resolved = resolve_project_root(request);
    if (!resolved) return project_required_error(request, request.action);
    root = std::move(*resolved);
  }
  return method->handler(request, root);
}

}  // namespace adapter
