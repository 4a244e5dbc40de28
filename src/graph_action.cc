/*
 * Answers graph.calls with the "unsupported action" error and names "java" for any input.
 */
#include "src/graph_action.h"

namespace adapter {

std::string detect_language(const json::Value&, const std::string&) { return "java"; }

ResponseEnvelope handle_graph_calls(const RequestEnvelope& request) {
  return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
}

}  // namespace adapter
