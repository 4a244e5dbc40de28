#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json_writer.h"

namespace json {
namespace {

// The value read back as compact JSON, or the failure text.
std::string outcome(std::string_view text) {
  Parsed parsed = read_json(text);
  return parsed.ok() ? write_compact(parsed.value) : "ERR " + parsed.error->text();
}

TEST(JsonReader, ReadsValuesAndFailsWithTheReferenceTextAndPosition) {
  static const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"{\"b\":1,\"a\":[true,false,null],\"a\":\"last\"}", "{\"a\":\"last\",\"b\":1}"},
      {" [ 1 , -2 , 3.5 ] \r\n\t", "[1,-2,3.5]"},
      {"\"\\u00e9\\ud83d\\ude00\\/\"", "\"\xC3\xA9\xF0\x9F\x98\x80/\""},
      {"", "ERR EOF while parsing a value at line 1 column 0"},
      {"   ", "ERR EOF while parsing a value at line 1 column 3"},
      {"[", "ERR EOF while parsing a list at line 1 column 1"},
      {"{", "ERR EOF while parsing an object at line 1 column 1"},
      {"\"abc", "ERR EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "ERR expected `:` at line 1 column 6"},
      {"[1 2]", "ERR expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "ERR expected `,` or `}` at line 1 column 8"},
      {"nul", "ERR EOF while parsing a value at line 1 column 3"},
      {"nulx", "ERR expected ident at line 1 column 4"},
      {"x", "ERR expected value at line 1 column 1"},
      {"\"\\x\"", "ERR invalid escape at line 1 column 3"},
      {"01", "ERR invalid number at line 1 column 2"},
      {"-a", "ERR invalid number at line 1 column 2"},
      {"1.", "ERR EOF while parsing a value at line 1 column 2"},
      {"1.x", "ERR invalid number at line 1 column 3"},
      {"1e400", "ERR number out of range at line 1 column 5"},
      {"\"a\x01\"",
       "ERR control character (\\u0000-\\u001F) found while parsing a string at "
       "line 1 column 3"},
      {"{1:2}", "ERR key must be a string at line 1 column 2"},
      {"\"\\ude00\"", "ERR lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud83d\\u0041\"", "ERR lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud83dx\"", "ERR unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12", "ERR EOF while parsing a string at line 1 column 5"},
      {"[1,]", "ERR trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "ERR trailing comma at line 1 column 8"},
      {"[] x", "ERR trailing characters at line 1 column 4"},
      {"{}{}", "ERR trailing characters at line 1 column 3"},
      {"[\n1.\n]", "ERR invalid number at line 3 column 0"},
      {"{\n\"a\":\n}", "ERR expected value at line 3 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(JsonReader, NumbersKeepTheirKind) {
  static const struct {
    const char* input;
    Value::value_t kind;
  } cases[] = {
      {"0", Value::value_t::number_unsigned},
      {"18446744073709551615", Value::value_t::number_unsigned},
      {"18446744073709551616", Value::value_t::number_float},
      {"-1", Value::value_t::number_integer},
      {"-9223372036854775808", Value::value_t::number_integer},
      {"-9223372036854775809", Value::value_t::number_float},
      {"-0", Value::value_t::number_float},
      {"1.0", Value::value_t::number_float},
      {"1e2", Value::value_t::number_float},
  };
  for (const auto& c : cases) {
    Parsed parsed = read_json(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.value.type(), c.kind) << c.input;
  }
  EXPECT_EQ(read_json("18446744073709551615").value.get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(read_json("-9223372036854775808").value.get<int64_t>(), INT64_MIN);
}

TEST(JsonReader, NestsAtMost127Levels) {
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_TRUE(read_json(nested(127)).ok());
  EXPECT_EQ(outcome(nested(128)), "ERR recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(outcome(objects), "ERR recursion limit exceeded at line 1 column 636");
  // A million opening brackets fail at the limit instead of exhausting the stack.
  EXPECT_EQ(outcome(std::string(1000000, '[')),
            "ERR recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, NeverThrowsOnBytesThatAreNotUtf8) {
  for (std::string input : {"\"\xff\"", "[\"\xc3\"]", "\xfe", "{\"\x80\":1}"}) {
    EXPECT_NO_THROW(read_json(input)) << input;
  }
  EXPECT_EQ(outcome("\xfe"), "ERR expected value at line 1 column 1");
}

TEST(JsonReader, FloatTexts) {
  static const struct {
    double value;
    const char* plain;
    const char* json;
  } cases[] = {
      {1.5, "1.5", "1.5"},
      {1.0, "1", "1.0"},
      {-0.0, "-0", "-0.0"},
      {1e21, "1000000000000000000000", "1e21"},
      {1e16, "10000000000000000", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0"},
      {1.5e-7, "0.00000015", "1.5e-7"},
      {0.001, "0.001", "0.001"},
      {123.456, "123.456", "123.456"},
      // An exact tie between two shortest candidates: messages round it up, JSON to even.
      {-70804972693197.125, "-70804972693197.13", "-70804972693197.12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text_plain(c.value), c.plain) << c.plain;
    EXPECT_EQ(float_text_json(c.value), c.json) << c.plain;
  }
}

}  // namespace
}  // namespace json
