// The strict JSON reader. Its failure texts and positions are those of the reference reader
// the protocol was defined with: a reason, then " at line {} column {}" (1-based line,
// 1-based byte column of where reading stopped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json {

// A dynamic JSON value; objects are maps ordered by key, compared bytewise.
using Value = nlohmann::json;

inline constexpr int MAX_NESTING = 127;

struct ReadError {
  std::string reason;  // e.g. "expected value"
  uint64_t line = 1;
  uint64_t column = 0;
  std::string text() const;  // "{reason} at line {line} column {column}"
};

struct Parsed {
  Value value;
  std::optional<ReadError> error;
  bool ok() const { return !error; }
};

// Reads exactly one JSON value from `text`; only blanks, tabs, carriage returns and line
// feeds may follow it. Lists and objects nest at most MAX_NESTING levels. Integers keep
// their kind (unsigned, negative, float) as the reference does. Never throws.
Parsed read_json(std::string_view text);

}  // namespace json
