/*
 * Turns an action name into a Route and runs the matching handler, which answers with an ok or an
 * error envelope. The symbol handlers first pass through warmed_up_project_root, then read the
 * payload, call the engine and wrap its result; system.health and repo.map skip that gate.
 * action_blocks uses the same name table as dispatch_action, so both agree on which action a
 * request names. Warmup and project bindings are not kept here but asked for through warmed_up and
 * active_project_for.
 */
#include "src/dispatcher.h"

#include <utility>

#include "src/graph_action.h"
#include "src/patch_action.h"
#include "src/payload.h"
#include "src/record_json.h"
#include "src/registry.h"
#include "src/state.h"

namespace adapter {

namespace {

// The ten actions. Names compare bytewise and in full: no trimming, no case folding.
enum class Route {
  // Stands for a name that is not in the table; it does not block and ends in the "unsupported
  // action" error.
  kUnknown,
  kSystemHealth,
  kProjectActivate,
  kSystemWarmup,
  kRepoMap,
  kSymbolLookup,
  kSymbolLookupStatic,
  kSymbolResolve,
  kSymbolLookupFuzzy,
  kPatchApply,
  kGraphCalls,
};

// Whole names are compared, so "symbol.lookup" cannot catch "symbol.lookup.static" and the row
// order does not matter. A new action needs a row here and a case in dispatch_action.
Route route_for(std::string_view action) {
  static constexpr std::pair<std::string_view, Route> ROUTES[] = {
      {"system.health", Route::kSystemHealth},
      {"project.activate", Route::kProjectActivate},
      {"system.warmup", Route::kSystemWarmup},
      {"repo.map", Route::kRepoMap},
      {"symbol.lookup", Route::kSymbolLookup},
      {"symbol.lookup.static", Route::kSymbolLookupStatic},
      {"symbol.resolve", Route::kSymbolResolve},
      {"symbol.lookup.fuzzy", Route::kSymbolLookupFuzzy},
      {"patch.apply", Route::kPatchApply},
      {"graph.calls", Route::kGraphCalls},
  };
  for (const auto& [name, route] : ROUTES) {
    if (name == action) return route;
  }
  return Route::kUnknown;
}

json::Value symbol_details(const std::string& symbol) {
  json::Value details = json::Value::object();
  details["symbol"] = symbol;
  return details;
}

ResponseEnvelope symbol_not_found(const RequestEnvelope& request, const std::string& symbol) {
  return error_envelope(request, VORN_SYMBOL_NOT_FOUND, "symbol not found", symbol_details(symbol));
}

// Asks for the request's active project only: a "path" in the payload has no effect, and no warmup
// is needed.
ResponseEnvelope handle_system_health(const RequestEnvelope& request) {
  return ok_envelope_encoded(request, capability_listing_text(active_project_for(request)));
}

ResponseEnvelope handle_repo_map(const RequestEnvelope& request) {
  // Without a root in the payload the scan starts at ".", the process's working directory; the
  // active project is not consulted.
  std::string root = project_root_from_payload(request.payload).value_or(".");
  engine::Result<engine::RepoMap> map = engine::scan_repository(root);
  if (!map) return internal_error(request, "repo.map failed: " + map.error().text);
  return ok_envelope_encoded(request, repo_map_json_text(*map));
}

// "symbol.lookup", "symbol.lookup.static" and "symbol.resolve"; only the first honours the
// "force_lsp_timeout" hook.
ResponseEnvelope handle_symbol_lookup(const RequestEnvelope& request, bool lsp_hook) {
  // The preconditions come before the payload checks, so a request that lacks both warmup and a
  // symbol gets the warmup error.
  auto checked = warmed_up_project_root(request);
  if (auto* refusal = std::get_if<ResponseEnvelope>(&checked)) return std::move(*refusal);
  // Refers into the local variant, which therefore has to stay alive and unchanged until the
  // lookup is done.
  const std::string& root = std::get<std::string>(checked);

  const std::string* symbol = payload_string(request.payload, "symbol");
  if (!symbol) return bad_request_error(request, "missing payload.symbol");
  // Tested after the symbol is known, because the simulated timeout names it in its details.
  if (lsp_hook && payload_true(request.payload, "force_lsp_timeout")) {
    return error_envelope(request, VORN_LSP_TIMEOUT, "simulated lsp timeout",
                          symbol_details(*symbol));
  }
  // Three outcomes are nested here: an engine failure, a successful search without a match, and a
  // match. The first becomes an internal error, the second a symbol-not-found error.
  engine::Result<std::optional<engine::SymbolHit>> hit = engine::lookup_symbol(root, *symbol);
  if (!hit) return internal_error(request, "symbol.lookup failed: " + hit.error().text);
  if (!*hit) return symbol_not_found(request, *symbol);
  return ok_envelope(request, symbol_hit_json(**hit));
}

ResponseEnvelope handle_symbol_lookup_fuzzy(const RequestEnvelope& request) {
  auto checked = warmed_up_project_root(request);
  if (auto* refusal = std::get_if<ResponseEnvelope>(&checked)) return std::move(*refusal);
  const std::string& root = std::get<std::string>(checked);

  const std::string* symbol = payload_string(request.payload, "symbol");
  if (!symbol) return bad_request_error(request, "missing payload.symbol");
  const uint64_t limit = fuzzy_limit(request.payload);
  engine::Result<std::vector<engine::FuzzyHit>> hits = engine::fuzzy_lookup(root, *symbol, limit);
  if (!hits) return internal_error(request, "symbol.lookup.fuzzy failed: " + hits.error().text);
  // An empty result is answered as an error, so a successful answer has at least one item.
  if (hits->empty()) return symbol_not_found(request, *symbol);

  json::Value data = json::Value::object();
  data["items"] = fuzzy_hits_json(*hits);
  // Reports the limit in effect, not the one asked for: a payload limit of 200 comes back as 50.
  data["limit"] = limit;
  data["symbol"] = *symbol;
  return ok_envelope(request, std::move(data));
}

}  // namespace

// Lists the routes that stay on the I/O worker; the default sends the others to the blocking pool.
// A newly added route thus counts as blocking until it is listed here.
bool action_blocks(std::string_view action) {
  switch (route_for(action)) {
    case Route::kUnknown:
    case Route::kSystemHealth:
    case Route::kProjectActivate:
      return false;
    default:
      return true;
  }
}

std::optional<std::string> resolve_project_root(const RequestEnvelope& request) {
  if (auto root = project_root_from_payload(request.payload)) return root;
  return active_project_for(request);
}

std::variant<std::string, ResponseEnvelope> warmed_up_project_root(const RequestEnvelope& request) {
  if (!warmed_up()) return warmup_required_error(request, request.action);
  // A root in the payload satisfies the project precondition by itself, even when no project is
  // bound to the request's context.
  if (auto root = resolve_project_root(request)) return std::move(*root);
  return project_required_error(request, request.action);
}

ResponseEnvelope check_version_and_dispatch(RequestEnvelope request) {
  if (request.version != PROTOCOL_VERSION) {
    return error_envelope(request, COMMON_BAD_REQUEST, "unsupported version: " + request.version,
                          json::Value::object({{"supported_version", PROTOCOL_VERSION}}));
  }
  return dispatch_action(std::move(request));
}

ResponseEnvelope dispatch_action(RequestEnvelope request) {
  // There is no default label, which lets compilers warn when a Route has no case. An unknown
  // action breaks out to the error below.
  switch (route_for(request.action)) {
    case Route::kSystemHealth:
      return handle_system_health(request);
    case Route::kProjectActivate:
      return handle_project_activate(request);
    case Route::kSystemWarmup:
      return handle_system_warmup(request);
    case Route::kRepoMap:
      return handle_repo_map(request);
    case Route::kSymbolLookup:
      return handle_symbol_lookup(request, true);
    case Route::kSymbolLookupStatic:
    case Route::kSymbolResolve:
      return handle_symbol_lookup(request, false);
    case Route::kSymbolLookupFuzzy:
      return handle_symbol_lookup_fuzzy(request);
    case Route::kPatchApply:
      return handle_patch_apply(request);
    case Route::kGraphCalls:
      return handle_graph_calls(request);
    case Route::kUnknown:
      break;
  }
  return error_envelope(request, ADAPTER_ROUTE_FAILED, "unsupported action");
}

}  // namespace adapter
