// The strict JSON reader. Its failure texts and positions are those of the reference reader
// the protocol was defined with: a reason, then " at line {} column {}" (1-based line,
// byte column of where reading stopped: the number of bytes read on that line).
//
// `read_json` reads a whole text into a dynamic value. `Reader` is the streaming cursor
// behind it, for decoders that read a record straight from the text in one pass (the
// request envelope) and must stop, and report, exactly where the reference stops. A value
// that need not become a tree is kept as its checked text (`RawValue`) and its members are
// found in that text when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace json {

// A dynamic JSON value; objects are maps ordered by key, compared bytewise.
using Value = nlohmann::json;

inline constexpr int MAX_NESTING = 127;

// A JSON value kept as the text it was read from, checked as read_value checks a value, so
// that holding it costs its own size and no tree. `text` is one value and nothing else (white
// space inside it as it came).
struct RawValue {
  std::string text = "null";
};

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

// A double as the reference writes it in messages: the shortest digits that read back as
// the same value, in plain decimal notation without an exponent ("1.5", "-0", "1e21" as
// "1000000000000000000000").
std::string float_text_plain(double value);

// A cursor over one text with the reference reader's primitives. Every reading member
// returns false on failure and leaves the failure in error(); after a failure the reader
// must not be used further. The text must outlive the reader. Not thread-safe.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The byte under the cursor, or -1 at the end of the text.
  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  }
  void eat() { ++index_; }
  // Skips blanks, tabs, carriage returns and line feeds; returns peek().
  int skip_whitespace();
  // Bytes read so far.
  size_t position() const { return index_; }
  // The whole text being read.
  std::string_view text() const { return text_; }

  const ReadError& error() const { return *error_; }

  // Failures positioned after the last byte read (`fail`) or on the byte under the cursor
  // (`fail_peek`), as the reference positions its syntax errors. Both return false.
  bool fail(std::string_view reason);
  bool fail_peek(std::string_view reason);
  // A data error (missing field, wrong type, ...), positioned after the last byte read.
  bool fail_data(std::string message);

  // Any value, white space before it skipped, nesting counted against MAX_NESTING.
  bool read_value(Value& out);
  // The same reading, failing exactly where read_value fails, with the value kept as its
  // text instead of a tree (nothing else is allocated but object keys, one at a time).
  bool read_raw(RawValue& out);
  // Any value, read and discarded the way the reference skips members it does not know
  // (numbers not converted, string escapes only checked for form), except that nesting
  // is counted against MAX_NESTING like everywhere else on the line.
  bool skip_value();
  // The rest of a string. REQUIRES: the opening quote has been eaten.
  bool read_string(std::string& out);
  // The rest of a keyword. REQUIRES: its first letter has been eaten.
  bool read_keyword(std::string_view rest);
  // Describes the value at the cursor (reading it) and fails with
  // "invalid type: {found}, expected {expected}"; syntax errors in the value win.
  bool fail_invalid_type(std::string_view expected);

  // Opening one more list or object level; fails with "recursion limit exceeded" when
  // it would be level MAX_NESTING + 1. REQUIRES: the cursor is on the '[' or '{'.
  bool enter_level();
  void leave_level() { ++remaining_depth_; }

  // Steps of a list after its '[' was eaten: 1 when an element follows (cursor on it),
  // 0 when the cursor is on the closing ']' (not eaten), -1 on failure.
  int next_element(bool& first);
  // Steps of an object after its '{' was eaten: 1 when a key was read into `key` (the
  // colon not yet read), 0 when the cursor is on the closing '}', -1 on failure.
  int next_key(bool& first, std::string& key);
  bool read_colon();
  // After the last element or member: the closing bracket, or the reference's failure.
  bool end_list();
  bool end_object();
  // What the reference consumes after a list or object whose content failed with a data
  // error: white space and a closing bracket, if one is there.
  void skip_to_after(char closing);
  // After the top value: only white space may follow.
  bool finish();

 private:
  struct Number;
  bool read_number(bool positive, Number& out);
  bool read_number_tail(bool positive, uint64_t significand, Number& out);
  bool read_decimal(bool positive, uint64_t significand, int32_t exponent, double& out);
  bool read_exponent(bool positive, uint64_t significand, int32_t exponent, double& out);
  bool read_long_integer(bool positive, uint64_t significand, double& out);
  bool read_exponent_overflow(bool positive, bool zero_significand, bool positive_exp, double& out);
  bool float_from_parts(bool positive, uint64_t significand, int32_t exponent, double& out);
  bool read_escape(std::string& out);
  bool read_hex_escape(uint16_t& out);
  bool skip_string();
  bool skip_number();
  bool skip_exponent();
  // The steps of skip_value; `open` holds the lists and objects entered and not closed.
  // A scalar read whole, or the list or object at the cursor entered and added to `open`.
  bool skip_value_start(std::string& open);
  // After entering: `closed` when it closes at once; else the cursor is on its first value
  // (an object's first key and colon read).
  bool skip_container_start(std::string& open, bool& closed);
  // After a value: the closing brackets that follow, then `done` when none is left open,
  // else the comma and (in an object) the next key and colon.
  bool skip_to_next_value(std::string& open, bool& done);
  // Eats the bracket that closes the innermost of `open` when it is under the cursor.
  bool skip_close(std::string& open);
  bool skip_member_key();
  // The steps of read_value and read_raw: a null `out` checks the text without keeping it.
  bool read_value_into(Value* out);
  bool read_string_into(std::string* out);
  // REQUIRES: the cursor is on the value's first byte.
  bool read_list(Value* out);
  bool read_object(Value* out);
  bool read_number_value(Value* out);
  bool read_keyword_value(std::string_view rest, Value kept, Value* out);
  bool fail_at(size_t index, std::string reason);

  std::string_view text_;
  size_t index_ = 0;
  int remaining_depth_ = MAX_NESTING + 1;
  std::optional<ReadError> error_;
};

// In the text of a checked value: the text of the member named `key` when the value is an
// object that has one (of repeated keys the last, which is the one a dynamic value keeps),
// else none. Keys are compared decoded, so "\u0061" names "a".
std::optional<std::string_view> find_member(std::string_view value, std::string_view key);
// In the text of a checked value: the text of its first element when it is a list that has
// one, else none.
std::optional<std::string_view> first_element(std::string_view value);

}  // namespace json
