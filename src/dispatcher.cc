#include "src/dispatcher.h"

#include "src/registry.h"
#include "src/state.h"

namespace adapter {

bool action_blocks(std::string_view action) {
  return action != "system.health" && action != "project.activate";
}

std::optional<std::string> resolve_project_root(const RequestEnvelope& request) {
  if (auto root = project_root_from_payload(request.payload)) return root;
  return active_project_for(request);
}

std::variant<std::string, ResponseEnvelope> warmed_up_project_root(const RequestEnvelope& request) {
  if (!warmed_up()) return warmup_required_error(request, request.action);
  if (auto root = resolve_project_root(request)) return *root;
  return project_required_error(request, request.action);
}

ResponseEnvelope dispatch_action(RequestEnvelope request) {
  if (request.action == "system.health") {
    return ok_envelope(request, capability_listing(active_project_for(request)));
  }
  return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
}

}  // namespace adapter
