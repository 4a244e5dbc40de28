/*
 * Answers the repository map and symbol lookup requests by checking the payload, asking the
 * engine, and turning its result into a response envelope. A failed engine call becomes an
 * internal error, and a lookup that matches nothing becomes "symbol not found". The payload's mode
 * selects one of two engine paths, which have their own result types and encoders. Lookups can
 * also enter through answer_held_lookup, which runs the same handlers while holding a kept index,
 * or returns no value so that the caller dispatches normally.
 */
#include "service/index_actions.h"

#include <optional>
#include <utility>
#include <vector>

#include "service/dispatcher.h"
#include "service/payload.h"
#include "service/record_json.h"
#include "service/registry.h"
#include "service/state.h"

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

// How declarations are found: the line patterns (today's answers, also when "mode" is
// absent or not a string) or a parse of each file.
enum class MapMode { regex, syntax };

// An empty result means that a mode was given but is not known, which callers must turn into an
// error, not a default. The comparison is case-sensitive: "Syntax" gives nullopt, while a payload
// without a mode gives regex.
std::optional<MapMode> map_mode(std::string_view payload) {
  std::optional<std::string> mode = payload_string(payload, "mode");
  if (!mode || *mode == "regex") return MapMode::regex;
  if (*mode == "syntax") return MapMode::syntax;
  return std::nullopt;
}

ResponseEnvelope unsupported_mode(const RequestEnvelope& request) {
  return bad_request_error(request, "unsupported payload.mode: expected \"regex\" or \"syntax\"");
}

// The payload's limit is passed on here, while the regex path of the same actions does not read
// it. "Not found" is decided by the lookup's total, after engine failure has been ruled out.
ResponseEnvelope syntax_lookup_answer(const RequestEnvelope& request, const std::string& root,
                                      const std::string& symbol) {
  engine::Result<engine::DeclarationLookup> lookup =
      engine::syntax_lookup(root, symbol, fuzzy_limit(request.payload.text));
  if (!lookup) return internal_error(request, "symbol.lookup failed: " + lookup.error().text);
  if (lookup->total == 0) return symbol_not_found(request, symbol);
  return ok_envelope_encoded(request, declaration_lookup_json_text(*lookup, symbol));
}

// "symbol.lookup", "symbol.lookup.static" and "symbol.resolve"; only the first honours the
// "force_lsp_timeout" hook.
ResponseEnvelope lookup_symbol_answer(const RequestEnvelope& request, const std::string& root,
                                      bool lsp_hook) {
  std::optional<std::string> symbol = payload_string(request.payload.text, "symbol");
  if (!symbol) return bad_request_error(request, "missing payload.symbol");
  // Checked after the symbol and before the hook: a payload lacking a symbol reports that first,
  // and an unknown mode is rejected even when a timeout is requested.
  std::optional<MapMode> mode = map_mode(request.payload.text);
  if (!mode) return unsupported_mode(request);
  if (lsp_hook && payload_true(request.payload.text, "force_lsp_timeout")) {
    return error_envelope(request, VORN_LSP_TIMEOUT, "simulated lsp timeout",
                          symbol_details(*symbol));
  }
  if (*mode == MapMode::syntax) return syntax_lookup_answer(request, root, *symbol);
  // Two layers: the outer Result fails when the engine does, and the inner optional is empty when
  // nothing matched. Both must be checked before the double dereference below.
  engine::Result<std::optional<engine::SymbolHit>> hit = engine::lookup_symbol(root, *symbol);
  if (!hit) return internal_error(request, "symbol.lookup failed: " + hit.error().text);
  if (!*hit) return symbol_not_found(request, *symbol);
  return ok_envelope(request, symbol_hit_json(**hit));
}

ResponseEnvelope syntax_fuzzy_answer(const RequestEnvelope& request, const std::string& root,
                                     const std::string& symbol, uint64_t limit) {
  engine::Result<std::vector<engine::DeclarationFuzzyHit>> hits =
      engine::syntax_fuzzy_lookup(root, symbol, limit);
  if (!hits) return internal_error(request, "symbol.lookup.fuzzy failed: " + hits.error().text);
  if (hits->empty()) return symbol_not_found(request, symbol);
  return ok_envelope_encoded(request, declaration_fuzzy_json_text(*hits, limit, symbol));
}

}  // namespace

ResponseEnvelope handle_repo_map(const RequestEnvelope& request, const std::string&) {
  std::optional<MapMode> mode = map_mode(request.payload.text);
  if (!mode) return unsupported_mode(request);
  std::string root = project_root_from_payload(request.payload.text).value_or(".");
  if (*mode == MapMode::syntax) {
    engine::Result<engine::SyntaxMap> map = engine::syntax_map(root);
    if (!map) return internal_error(request, "repo.map failed: " + map.error().text);
    return ok_envelope_encoded(request, syntax_map_json_text(*map));
  }
  // An empty optional means there is no kept map to use, and only then is the tree scanned. A kept
  // result that holds an error still counts as present, so it is reported below and not retried by
  // a scan. Both sources get the same piece writer because their output goes to the same encoder.
  std::optional<engine::Result<std::vector<std::string>>> kept =
      engine::write_kept_repo_map(root, append_map_file_piece);
  engine::Result<std::vector<std::string>> files =
      kept ? std::move(*kept) : engine::scan_repository_written(root, append_map_file_piece);
  if (!files) return internal_error(request, "repo.map failed: " + files.error().text);
  return ok_envelope_encoded(request, repo_map_json_pieces(std::move(*files), "java", root));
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
  std::optional<MapMode> mode = map_mode(request.payload.text);
  if (!mode) return unsupported_mode(request);
  // Read once, so that the limit given to the engine is also the one echoed in the answer.
  const uint64_t limit = fuzzy_limit(request.payload.text);
  if (*mode == MapMode::syntax) return syntax_fuzzy_answer(request, root, *symbol, limit);
  engine::Result<std::vector<engine::FuzzyHit>> hits = engine::fuzzy_lookup(root, *symbol, limit);
  if (!hits) return internal_error(request, "symbol.lookup.fuzzy failed: " + hits.error().text);
  if (hits->empty()) return symbol_not_found(request, *symbol);

  json::Value data = json::Value::object();
  data["items"] = fuzzy_hits_json(*hits);
  data["limit"] = limit;
  data["symbol"] = *symbol;
  return ok_envelope(request, std::move(data));
}

std::optional<ResponseEnvelope> answer_held_lookup(const RequestEnvelope& request) {
  const MethodSpec* method = find_method(request.action);
  // Compares handlers, not action names, so an alias registered with one of these handlers
  // qualifies without being listed here.
  if (!method || (method->handler != handle_symbol_lookup &&
                  method->handler != handle_symbol_lookup_static &&
                  method->handler != handle_symbol_lookup_fuzzy)) {
    return std::nullopt;
  }
  if (!warmed_up()) return std::nullopt;
  std::optional<std::string> root = resolve_project_root(request);
  std::optional<MapMode> mode = map_mode(request.payload.text);
  // An unknown mode is not answered here; normal dispatch reaches the handler, which builds the
  // error. A missing symbol is not checked at this point, so the handler reports it under the
  // hold.
  if (!root || !mode) return std::nullopt;
  // The kind of index held must match the mode the handler will read again from the same payload.
  // The hold is a local, so it lasts until the handler has built its answer; narrowing its scope
  // would let go of the index during the lookup.
  std::optional<engine::KeptIndexHold> hold = engine::hold_current_kept_index(
      *root, *mode == MapMode::syntax ? engine::KeptMode::syntax : engine::KeptMode::regex);
  if (!hold) return std::nullopt;
  // The root held is the one answered: resolved once.
  return method->handler(request, *root);
}

}  // namespace adapter
