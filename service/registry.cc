#include "service/registry.h"

#include <array>

#include "json/json_writer.h"
#include "service/envelope.h"
#include "service/graph_action.h"
#include "service/index_actions.h"
#include "service/patch_action.h"
#include "service/state.h"

namespace adapter {

namespace {

constexpr std::array<MethodSpec, 10> METHODS{{
    {"system.health", "system", false, false, true, "service health and capability listing", false,
     handle_system_health},
    {"project.activate", "system", false, false, true,
     "bind active project root to current session/trace context", false, handle_project_activate},
    {"system.warmup", "system", false, false, true, "preheat runtime and semantic index", true,
     handle_system_warmup},
    {"repo.map", "context", false, false, true, "repository skeleton map", true, handle_repo_map},
    {"symbol.lookup", "context", true, true, true, "symbol resolution (LSP preferred)", true,
     handle_symbol_lookup},
    {"symbol.lookup.static", "context", true, true, true, "symbol resolution from static index",
     true, handle_symbol_lookup_static},
    {"symbol.resolve", "context", true, true, true, "canonical symbol resolve alias", true,
     handle_symbol_lookup_static},
    {"symbol.lookup.fuzzy", "context", true, true, true,
     "fuzzy symbol lookup (prefix/contains ranking)", true, handle_symbol_lookup_fuzzy},
    {"patch.apply", "edit", false, false, true, "apply search/replace patch", true,
     handle_patch_apply},
    {"graph.calls", "graph", true, true, true, "call graph query", true, handle_graph_calls},
}};

json::Value method_object(const MethodSpec& method) {
  json::Value row = json::Value::object();
  row["action"] = std::string(method.action);
  row["category"] = std::string(method.category);
  row["requires_warmup"] = method.requires_warmup;
  row["requires_project_activation"] = method.requires_project_activation;
  row["available"] = method.available;
  row["description"] = std::string(method.description);
  return row;
}

// How many of the built rows hold the boolean true under `key`.
int64_t count_true(const json::Value& rows, const char* key) {
  int64_t count = 0;
  for (const json::Value& row : rows) {
    auto it = row.find(key);
    if (it != row.end() && it->is_boolean() && it->get<bool>()) ++count;
  }
  return count;
}

// Everything but the flag and the project is fixed, so the listing is built once (rows,
// counts taken from the built rows, identity) and each call copies it and fills in the rest.
const json::Value& listing_template() {
  static const json::Value listing = [] {
    json::Value rows = json::Value::array();
    for (const MethodSpec& method : METHODS) rows.push_back(method_object(method));
    json::Value summary = json::Value::object();
    summary["total_methods"] = static_cast<int64_t>(rows.size());
    summary["requires_warmup_methods"] = count_true(rows, "requires_warmup");
    summary["requires_project_activation_methods"] =
        count_true(rows, "requires_project_activation");

    json::Value built = json::Value::object();
    built["status"] = "ok";
    built["service"] = "quorvelin-vorn-adapter";
    built["protocol_version"] = std::string(PROTOCOL_VERSION);
    built["warmed_up"] = false;
    built["active_project"] = nullptr;
    built["methods"] = std::move(rows);
    built["summary"] = std::move(summary);
    return built;
  }();
  return listing;
}

// The listing's members between "active_project" and "warmed_up" (keys sort that way), as
// compact text: they never change.
const std::string& listing_middle_text() {
  static const std::string middle = [] {
    json::Value fixed = listing_template();
    fixed.erase("active_project");
    fixed.erase("warmed_up");
    std::string text = json::write_compact(fixed);
    return text.substr(1, text.size() - 2);  // without the braces
  }();
  return middle;
}

}  // namespace

std::span<const MethodSpec> method_registry() { return METHODS; }

const MethodSpec* find_method(std::string_view action) {
  for (const MethodSpec& method : METHODS) {
    if (method.action == action) return &method;
  }
  return nullptr;
}

ResponseEnvelope handle_system_health(const RequestEnvelope& request, const std::string&) {
  return ok_envelope_encoded(request, capability_listing_text(active_project_for(request)));
}

std::string capability_listing_text(const std::optional<std::string>& active_project) {
  const std::string& middle = listing_middle_text();
  std::string out;
  out.reserve(middle.size() + 64 + (active_project ? active_project->size() : 0));
  out += "{\"active_project\":";
  if (active_project) {
    json::append_string(out, *active_project);
  } else {
    out += "null";
  }
  out += ',';
  out += middle;
  out += warmed_up() ? ",\"warmed_up\":true}" : ",\"warmed_up\":false}";
  return out;
}

json::Value capability_listing(const std::optional<std::string>& active_project) {
  json::Value listing = listing_template();
  listing["warmed_up"] = warmed_up();
  if (active_project) listing["active_project"] = *active_project;
  return listing;
}

}  // namespace adapter
