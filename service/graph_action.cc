#include "service/graph_action.h"

#include <optional>

#include "engine/engine.h"
#include "service/payload.h"

namespace adapter {

namespace {

json::Value call_graph_data(const engine::CallGraph& graph) {
  json::Value calls = json::Value::array();
  for (const engine::CallEdge& edge : graph.calls) {
    calls.push_back({{"callee", edge.callee},
                     {"caller", edge.caller},
                     {"file", edge.file},
                     {"line", edge.line}});
  }
  json::Value data = {{"calls", std::move(calls)},
                      {"depth", graph.depth},
                      {"provider", graph.provider},
                      {"symbol", graph.symbol},
                      {"truncated", graph.truncated}};
  if (graph.unresolved) data["unresolved"] = *graph.unresolved;
  return data;
}

// The answer for a language the language server is not asked about.
json::Value empty_graph_data(const std::string& symbol, uint64_t depth,
                             const std::string& language) {
  return {{"calls", json::Value::array()},     {"depth", depth},   {"language", language},
          {"provider", "vorn.graph.calls.v0"}, {"symbol", symbol}, {"truncated", false}};
}

// The kind a failure without one answers as: a text that names a bridge code word (a server's
// own error message may) is answered as that code, as it always has been.
engine::ErrorKind kind_named_in(const std::string& text) {
  if (text.find("LSP_UNAVAILABLE") != std::string::npos) {
    return engine::ErrorKind::server_unavailable;
  }
  if (text.find("LSP_TIMEOUT") != std::string::npos) return engine::ErrorKind::server_timeout;
  return engine::ErrorKind::other;
}

// A call-graph failure of the server `server`, by its kind.
ResponseEnvelope graph_failure(const RequestEnvelope& request, const engine::Error& error,
                               std::string_view server, const std::string& language,
                               const std::string& root, const std::string& symbol) {
  json::Value details = {{"language", language}, {"project_root", root}, {"symbol", symbol}};
  const std::string name(server);
  engine::ErrorKind kind =
      error.kind == engine::ErrorKind::other ? kind_named_in(error.text) : error.kind;
  switch (kind) {
    case engine::ErrorKind::no_call_hierarchy:
      return error_envelope(request, VORN_LSP_UNAVAILABLE,
                            name + " language server does not support call hierarchy",
                            std::move(details));
    case engine::ErrorKind::server_unavailable:
      return error_envelope(request, VORN_LSP_UNAVAILABLE, name + " language server unavailable",
                            std::move(details));
    case engine::ErrorKind::server_timeout:
      return error_envelope(request, VORN_LSP_TIMEOUT, name + " language server timeout",
                            std::move(details));
    case engine::ErrorKind::other:
      break;
  }
  return internal_error(request, "graph.calls failed: " + error.text);
}

// The payload's "mode": absent or not a string is the textual answer; std::nullopt for a
// string that names no mode.
std::optional<engine::CallGraphMode> graph_mode(std::string_view payload) {
  std::optional<std::string> mode = payload_string(payload, "mode");
  if (!mode || *mode == "textual") return engine::CallGraphMode::textual;
  if (*mode == "call_hierarchy") return engine::CallGraphMode::call_hierarchy;
  return std::nullopt;
}

}  // namespace

std::string detect_language(std::string_view payload, const std::string& root) {
  if (std::optional<std::string> language = payload_string(payload, "language")) {
    std::string_view trimmed = engine::trim_white_space(*language);
    if (!trimmed.empty()) return engine::ascii_lower(trimmed);
  }
  return engine::detect_tree_language(root);
}

ResponseEnvelope handle_graph_calls(const RequestEnvelope& request, const std::string& root) {
  std::optional<std::string> symbol = payload_string(request.payload.text, "symbol");
  if (!symbol) return bad_request_error(request, "missing payload.symbol");
  std::optional<engine::CallGraphMode> mode = graph_mode(request.payload.text);
  if (!mode) {
    return bad_request_error(
        request, "unsupported payload.mode: expected \"textual\" or \"call_hierarchy\"");
  }
  uint64_t depth = payload_unsigned(request.payload.text, "depth").value_or(1);
  std::string language = detect_language(request.payload.text, root);
  std::optional<std::string_view> server = engine::language_server_name(language);
  if (!server || !engine::finds_callers(language, *mode)) {
    return ok_envelope(request, empty_graph_data(*symbol, depth, language));
  }
  engine::Result<engine::CallGraph> graph =
      engine::call_graph(root, language, *symbol, depth, *mode);
  if (!graph) {
    return graph_failure(request, graph.error(), *server, language, root, *symbol);
  }
  return ok_envelope(request, call_graph_data(*graph));
}

}  // namespace adapter
