#include "service/index_actions.h"

#include <optional>
#include <utility>
#include <vector>

#include "service/payload.h"
#include "service/record_json.h"

namespace adapter {

namespace {

json::Value symbol_details(const std::string& symbol) {
  json::Value details = json::Value::object();
  details["symbol"] = symbol;
  return details;
}

ResponseEnvelope symbol_not_found(const RequestEnvelope& request, const std::string& symbol) {
  return error_envelope(request, VORN_SYMBOL_NOT_FOUND, "symbol not found", symbol_details(symbol));
}

// "symbol.lookup", "symbol.lookup.static" and "symbol.resolve"; only the first honours the
// "force_lsp_timeout" hook.
ResponseEnvelope lookup_symbol_answer(const RequestEnvelope& request, const std::string& root,
                                      bool lsp_hook) {
  std::optional<std::string> symbol = payload_string(request.payload.text, "symbol");
  if (!symbol) return bad_request_error(request, "missing payload.symbol");
  if (lsp_hook && payload_true(request.payload.text, "force_lsp_timeout")) {
    return error_envelope(request, VORN_LSP_TIMEOUT, "simulated lsp timeout",
                          symbol_details(*symbol));
  }
  engine::Result<std::optional<engine::SymbolHit>> hit = engine::lookup_symbol(root, *symbol);
  if (!hit) return internal_error(request, "symbol.lookup failed: " + hit.error().text);
  if (!*hit) return symbol_not_found(request, *symbol);
  return ok_envelope(request, symbol_hit_json(**hit));
}

}  // namespace

ResponseEnvelope handle_repo_map(const RequestEnvelope& request, const std::string&) {
  std::string root = project_root_from_payload(request.payload.text).value_or(".");
  engine::Result<engine::RepoMap> map = engine::scan_repository(root);
  if (!map) return internal_error(request, "repo.map failed: " + map.error().text);
  return ok_envelope_encoded(request, repo_map_json_text(*map));
}

ResponseEnvelope handle_symbol_lookup(const RequestEnvelope& request, const std::string& root) {
  return lookup_symbol_answer(request, root, true);
}

ResponseEnvelope handle_symbol_lookup_static(const RequestEnvelope& request,
                                             const std::string& root) {
  return lookup_symbol_answer(request, root, false);
}

ResponseEnvelope handle_symbol_lookup_fuzzy(const RequestEnvelope& request,
                                            const std::string& root) {
  std::optional<std::string> symbol = payload_string(request.payload.text, "symbol");
  if (!symbol) return bad_request_error(request, "missing payload.symbol");
  const uint64_t limit = fuzzy_limit(request.payload.text);
  engine::Result<std::vector<engine::FuzzyHit>> hits = engine::fuzzy_lookup(root, *symbol, limit);
  if (!hits) return internal_error(request, "symbol.lookup.fuzzy failed: " + hits.error().text);
  if (hits->empty()) return symbol_not_found(request, *symbol);

  json::Value data = json::Value::object();
  data["items"] = fuzzy_hits_json(*hits);
  data["limit"] = limit;
  data["symbol"] = *symbol;
  return ok_envelope(request, std::move(data));
}

}  // namespace adapter
