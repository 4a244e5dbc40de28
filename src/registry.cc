/*
 * Supplies an empty method table and an empty JSON capability listing.
 */
#include "src/registry.h"

namespace adapter {

std::span<const MethodSpec> method_registry() { return {}; }

json::Value capability_listing(const std::optional<std::string>&) { return json::Value::object(); }

}  // namespace adapter
