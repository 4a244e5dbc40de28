// Process-wide session state: project bindings per context key, warmup snapshots per root
// and the warmed-up flag, with the "project.activate" and "system.warmup" handlers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "src/envelope.h"

namespace adapter {

// The trimmed "session_id" when it is not blank, else "trace_id" as sent.
std::string context_key(const RequestEnvelope& request);

std::optional<std::string> active_project_for(const RequestEnvelope& request);
void bind_active_project(const RequestEnvelope& request, const std::string& root);
// The root of the first binding the session map yields, or none (for "/methods").
std::optional<std::string> any_bound_project();

// The process-wide flag: false until the first "system.warmup" that names a root.
bool warmed_up();

// Snapshots the Java files under `root` and returns the paths changed since the previous
// warmup of the same root text, sorted bytewise; or the walk's or the store's failure.
engine::Result<std::vector<std::string>> run_warmup(const std::string& root);

ResponseEnvelope warmup_required_error(const RequestEnvelope& request, std::string_view action);
ResponseEnvelope project_required_error(const RequestEnvelope& request, std::string_view action);

ResponseEnvelope handle_project_activate(const RequestEnvelope& request);
ResponseEnvelope handle_system_warmup(const RequestEnvelope& request);

}  // namespace adapter
