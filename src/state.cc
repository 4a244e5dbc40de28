#include "src/state.h"

#include <atomic>

namespace adapter {

namespace {
std::atomic<bool> warmed_up_flag{false};
}  // namespace

std::string context_key(const RequestEnvelope& request) {
  if (request.session_id) {
    std::string_view trimmed = engine::trim_white_space(*request.session_id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return request.trace_id;
}

std::optional<std::string> active_project_for(const RequestEnvelope&) { return std::nullopt; }
void bind_active_project(const RequestEnvelope&, const std::string&) {}
std::optional<std::string> any_bound_project() { return std::nullopt; }
bool warmed_up() { return warmed_up_flag.load(); }

engine::Result<std::vector<std::string>> run_warmup(const std::string&) {
  return engine::Error{"warmup not built yet"};
}

ResponseEnvelope warmup_required_error(const RequestEnvelope& request, std::string_view) {
  return error_envelope(request, COMMON_PRECONDITION_REQUIRED, "method requires warmup before use");
}
ResponseEnvelope project_required_error(const RequestEnvelope& request, std::string_view) {
  return error_envelope(request, COMMON_PRECONDITION_REQUIRED,
                        "method requires active project context");
}
ResponseEnvelope handle_project_activate(const RequestEnvelope& request) {
  return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
}
ResponseEnvelope handle_system_warmup(const RequestEnvelope& request) {
  return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
}

}  // namespace adapter
