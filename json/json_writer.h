// The compact JSON writer: no blanks between tokens, object keys ascending bytewise,
// control characters below 0x20 escaped (\b \f \n \r \t, else \u00xx in lower case),
// '/' and non-ASCII characters written as plain UTF-8. Bytes that are not UTF-8 are
// written as U+FFFD. Floats are written in their shortest form ("1.0", "1e30"); a
// non-finite float, which JSON cannot hold, is written as null.
#pragma once

#include <string>
#include <string_view>

#include "json/json_reader.h"

namespace json {

std::string write_compact(const Value& value);
void append_compact(std::string& out, const Value& value);
// A JSON string literal for `text`, quotes included.
void append_string(std::string& out, std::string_view text);
// A dynamic value as a RawValue, for requests built in process.
RawValue raw_value(const Value& value);
// A finite double as the reference writes it in JSON: the shortest digits, with ".0" on
// integral values and an exponent outside 1e-5..1e16 ("1.0", "0.001", "1e30", "1.5e-7").
std::string float_text_json(double value);

}  // namespace json
