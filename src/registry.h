// The fixed method registry and the capability listing built from it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json_reader.h"

namespace adapter {

struct MethodSpec {
  std::string_view action;
  std::string_view category;
  bool requires_warmup;
  bool requires_project_activation;
  bool available;
  std::string_view description;
};

// The ten rows, in their fixed order.
std::span<const MethodSpec> method_registry();

// The listing object: rows, summary, identity, version, the warmed-up flag (read now) and
// `active_project` (null when none). Takes no lock.
json::Value capability_listing(const std::optional<std::string>& active_project);

// The compact text of capability_listing(active_project), byte for byte, without building
// the dynamic value (the health action answers it on every probe).
std::string capability_listing_text(const std::optional<std::string>& active_project);

}  // namespace adapter
