/*
 * Walks a schema and a value side by side and returns the first mismatch as a sentence.
 * check_arguments starts the walk at the top, and check_value calls itself for each member that
 * has a schema under "properties". Nothing is changed or collected along the way, so the order of
 * the checks decides which problem is reported.
 */
#include "mcp/arguments.h"

#include "json/json_writer.h"

namespace mcp {

namespace {

bool has_type(const json::Value& value, const std::string& type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "null") return value.is_null();
  // A type name outside this list matches no value.
  return false;
}

bool matches_type(const json::Value& value, const json::Value& type) {
  if (type.is_string()) return has_type(value, type.get<std::string>());
  // A "type" that is neither a name nor a list sets no limit. In a list one matching name is
  // enough, and an empty list matches nothing.
  if (!type.is_array()) return true;
  for (const json::Value& one : type) {
    if (one.is_string() && has_type(value, one.get<std::string>())) return true;
  }
  return false;
}

// Gives "a string", "an integer", or for a list the JSON text itself: of type ["string","null"].
std::string type_words(const json::Value& type) {
  std::string words = type == "integer" ? "an " : type.is_string() ? "a " : "of type ";
  words += type.is_string() ? type.get<std::string>() : json::write_compact(type);
  return words;
}

// `name` is the subject of the sentence, such as "argument `limit`". A schema that is not an
// object accepts everything.
std::optional<std::string> check_value(const json::Value& schema, const json::Value& value,
                                       const std::string& name) {
  if (!schema.is_object()) return std::nullopt;
  auto type = schema.find("type");
  if (type != schema.end() && !matches_type(value, *type)) {
    return name + " must be " + type_words(*type);
  }
  auto allowed = schema.find("enum");
  if (allowed != schema.end() && allowed->is_array()) {
    bool found = false;
    for (const json::Value& one : *allowed) found = found || one == value;
    if (!found) return name + " must be one of " + json::write_compact(*allowed);
  }
  // Bounds apply to numbers alone, so a null let through by a type list is not compared. Both
  // bounds are inclusive: with maximum 50, 50 passes and 51 fails.
  if (value.is_number()) {
    auto minimum = schema.find("minimum");
    if (minimum != schema.end() && minimum->is_number() && value < *minimum) {
      return name + " must be at least " + json::write_compact(*minimum);
    }
    auto maximum = schema.find("maximum");
    if (maximum != schema.end() && maximum->is_number() && value > *maximum) {
      return name + " must be at most " + json::write_compact(*maximum);
    }
  }
  if (!value.is_object()) return std::nullopt;
  // A named object, because `properties` is a reference and needs something that lives as long as
  // the loop below.
  const json::Value empty = json::Value::object();
  auto properties_at = schema.find("properties");
  const json::Value& properties =
      properties_at != schema.end() && properties_at->is_object() ? *properties_at : empty;
  auto required = schema.find("required");
  if (required != schema.end() && required->is_array()) {
    // Runs before the members are looked at, so a missing argument is reported ahead of an unknown
    // or ill-typed one.
    for (const json::Value& key : *required) {
      if (key.is_string() && !value.contains(key.get<std::string>())) {
        return "argument `" + key.get<std::string>() + "` is required";
      }
    }
  }
  auto additional = schema.find("additionalProperties");
  // Only a literal false closes the object; an absent key or another value leaves it open.
  const bool closed = additional != schema.end() && *additional == false;
  for (const auto& [key, member] : value.items()) {
    auto property = properties.find(key);
    if (property == properties.end()) {
      if (closed) return "unknown argument `" + key + "`";
      continue;
    }
    // A nested problem names just the innermost member, not the path to it.
    if (auto problem = check_value(*property, member, "argument `" + key + "`")) return problem;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_arguments(const json::Value& schema,
                                           const json::Value& arguments) {
  return check_value(schema, arguments, "the arguments");
}

}  // namespace mcp
