#include "service/graph_action.h"

#include <optional>
#include <span>
#include <utility>

#include "engine/engine.h"
#include "json/json_writer.h"
#include "service/dispatcher.h"
#include "service/payload.h"
#include "service/state.h"

namespace adapter {

namespace {

json::Value call_graph_data(const engine::CallGraph& graph) {
  json::Value calls = json::Value::array();
  for (const engine::CallEdge& edge : graph.calls) {
    json::Value call = {
        {"callee", edge.callee}, {"caller", edge.caller}, {"file", edge.file}, {"line", edge.line}};
    if (edge.level > 0) call["level"] = edge.level;
    calls.push_back(std::move(call));
  }
  json::Value data = {{"calls", std::move(calls)},
                      {"depth", graph.depth},
                      {"provider", graph.provider},
                      {"symbol", graph.symbol},
                      {"truncated", graph.truncated}};
  if (graph.unresolved) data["unresolved"] = *graph.unresolved;
  if (graph.uncalled) {
    data["no_callers"] = {{"file", graph.uncalled->file},
                          {"line", graph.uncalled->line},
                          {"other_files_with_text", graph.uncalled->other_files_with_text}};
  }
  return data;
}

// The compact text of call_graph_data(graph), made once for each computed graph: cached
// answers are copies of it.
std::string call_graph_text(const engine::CallGraph& graph) {
  return json::write_compact(call_graph_data(graph));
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

// The text of a failure to start a server without its code word: what failed and how the
// set-up installs the server.
std::string_view spawn_failure(const engine::Error& error) {
  constexpr std::string_view CODE = "LSP_UNAVAILABLE: ";
  std::string_view text = error.text;
  if (text.substr(0, CODE.size()) == CODE) text.remove_prefix(CODE.size());
  return text;
}

// A call-graph failure of the server `server`, by its kind. In the call-hierarchy mode a
// server that could not be started is answered with what failed.
ResponseEnvelope graph_failure(const RequestEnvelope& request, const engine::Error& error,
                               std::string_view server, const std::string& language,
                               const std::string& root, const std::string& symbol,
                               engine::CallGraphMode mode) {
  json::Value details = {{"language", language}, {"project_root", root}, {"symbol", symbol}};
  const std::string name(server);
  engine::ErrorKind kind =
      error.kind == engine::ErrorKind::other ? kind_named_in(error.text) : error.kind;
  switch (kind) {
    case engine::ErrorKind::no_call_hierarchy:
      return error_envelope(request, VORN_LSP_UNAVAILABLE,
                            name + " language server does not support call hierarchy",
                            std::move(details));
    case engine::ErrorKind::server_unavailable: {
      std::string message = name + " language server unavailable";
      if (mode == engine::CallGraphMode::call_hierarchy &&
          error.kind == engine::ErrorKind::server_unavailable) {
        message += ": ";
        message += spawn_failure(error);
      }
      return error_envelope(request, VORN_LSP_UNAVAILABLE, message, std::move(details));
    }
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

// The bad-request text for a call-hierarchy "language" that names no server.
std::string unsupported_language_text() {
  std::string text = "unsupported payload.language for call_hierarchy: expected ";
  std::span<const std::string_view> names = engine::hierarchy_languages();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += '"';
    text += names[i];
    text += '"';
  }
  return text;
}

// The payload's trimmed "language" in ASCII lower case, none when absent or blank.
std::optional<std::string> named_language(std::string_view payload) {
  std::optional<std::string> language = payload_string(payload, "language");
  if (!language) return std::nullopt;
  std::string_view trimmed = engine::trim_white_space(*language);
  if (trimmed.empty()) return std::nullopt;
  return engine::ascii_lower(trimmed);
}

// The language handle_graph_calls() would answer `symbol` in, when it is known without a
// walk (the root is kept and its language remembered for its present state).
std::optional<std::string> known_language(std::string_view payload, const std::string& root,
                                          const std::string& symbol, engine::CallGraphMode mode) {
  if (std::optional<std::string> named = named_language(payload)) return named;
  if (mode == engine::CallGraphMode::textual) return engine::known_tree_language(root);
  return engine::known_query_language(root, symbol);
}

}  // namespace

std::optional<std::string> hierarchy_language(std::string_view payload, const std::string& root,
                                              const std::string& symbol) {
  if (std::optional<std::string> named = named_language(payload)) {
    if (!engine::language_server_name(*named, engine::CallGraphMode::call_hierarchy)) {
      return std::nullopt;
    }
    return named;
  }
  return engine::detect_query_language(root, symbol);
}

std::string detect_language(std::string_view payload, const std::string& root) {
  if (std::optional<std::string> language = named_language(payload)) return *language;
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
  std::string language;
  if (*mode == engine::CallGraphMode::textual) {
    language = detect_language(request.payload.text, root);
  } else if (std::optional<std::string> named =
                 hierarchy_language(request.payload.text, root, *symbol)) {
    language = std::move(*named);
  } else {
    return bad_request_error(request, unsupported_language_text());
  }
  std::optional<std::string_view> server = engine::language_server_name(language, *mode);
  if (!server) return ok_envelope(request, empty_graph_data(*symbol, depth, language));
  engine::Result<std::string> graph =
      engine::encoded_call_graph(root, language, *symbol, depth, *mode, call_graph_text);
  if (!graph) {
    return graph_failure(request, graph.error(), *server, language, root, *symbol, *mode);
  }
  return ok_envelope_encoded(request, std::move(*graph));
}

std::optional<ResponseEnvelope> cached_graph_calls(const RequestEnvelope& request) {
  if (request.action != "graph.calls" || !warmed_up()) return std::nullopt;
  std::optional<std::string> root = resolve_project_root(request);
  if (!root) return std::nullopt;
  std::optional<engine::KeptIndexHold> hold =
      engine::hold_current_kept_index(*root, engine::KeptMode::regex);
  if (!hold) return std::nullopt;
  std::optional<std::string> symbol = payload_string(request.payload.text, "symbol");
  std::optional<engine::CallGraphMode> mode = graph_mode(request.payload.text);
  if (!symbol || !mode) return std::nullopt;
  uint64_t depth = payload_unsigned(request.payload.text, "depth").value_or(1);
  std::optional<std::string> language = known_language(request.payload.text, *root, *symbol, *mode);
  if (!language) return std::nullopt;
  std::optional<std::string> text =
      engine::cached_call_graph_text(*root, *language, *symbol, depth, *mode, call_graph_text);
  if (!text) return std::nullopt;
  return ok_envelope_encoded(request, std::move(*text));
}

}  // namespace adapter
