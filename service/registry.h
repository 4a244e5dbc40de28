// The fixed method registry and the capability listing built from it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "service/envelope.h"

namespace adapter {

// Answers one request of its action. `root` is the resolved project root when the row
// requires project activation, else empty.
using ActionHandler = ResponseEnvelope (*)(const RequestEnvelope& request, const std::string& root);

// One action: its row of the listing (the first six members), whether it may block (walk a
// tree, read files, start a process: the connection then runs it on the blocking pool),
// and its handler. The dispatcher checks the gate that the two flags announce.
struct MethodSpec {
  std::string_view action;
  std::string_view category;
  bool requires_warmup;
  bool requires_project_activation;
  bool available;
  std::string_view description;
  bool blocking;
  ActionHandler handler;
};

// The ten rows, in their fixed order.
std::span<const MethodSpec> method_registry();

// The row named exactly `action` (bytewise, in full: no trimming, no case folding), or
// nullptr.
const MethodSpec* find_method(std::string_view action);

// "system.health": the capability listing with the caller's bound project.
ResponseEnvelope handle_system_health(const RequestEnvelope& request, const std::string& root);

// The listing object: rows, summary, identity, version, the warmed-up flag (read now) and
// `active_project` (null when none). Takes no lock.
json::Value capability_listing(const std::optional<std::string>& active_project);

// The compact text of capability_listing(active_project), byte for byte, without building
// the dynamic value (the health action answers it on every probe).
std::string capability_listing_text(const std::optional<std::string>& active_project);

}  // namespace adapter
