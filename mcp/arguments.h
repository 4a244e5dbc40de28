// Checks a tool call's arguments against the tool's input schema. Only the part of JSON
// Schema the tools' own input schemas use is understood: "type" (one name or a list),
// "properties", "required", "additionalProperties": false, "minimum", "maximum", "enum".
#pragma once

#include <optional>
#include <string>

#include "json/json_reader.h"

namespace mcp {

// None when `arguments` satisfies `schema`; otherwise the first violation as a sentence
// naming the argument, e.g. "argument `limit` must be at most 50".
std::optional<std::string> check_arguments(const json::Value& schema, const json::Value& arguments);

}  // namespace mcp
