// Placeholder reader until the exact one lands: correct on valid input, approximate texts.
#include "json/json_reader.h"

namespace json {

std::string ReadError::text() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Parsed read_json(std::string_view text) {
  Parsed parsed;
  parsed.value = Value::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.value.is_discarded()) parsed.error = ReadError{"expected value", 1, 1};
  return parsed;
}

}  // namespace json
