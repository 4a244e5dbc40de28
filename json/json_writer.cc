#include "json/json_writer.h"

namespace json {

void append_compact(std::string& out, const Value& value) {
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

void append_string(std::string& out, std::string_view text) {
  append_compact(out, Value(std::string(text)));
}

}  // namespace json
