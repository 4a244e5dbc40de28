/*
 * Each test feeds JSON text to the reader and compares the result as a string, so a value and a
 * failure are checked in the same way. `outcome` goes through `read_json` and writes the value
 * back compactly, while `raw_outcome` drives a `Reader` and returns the text it kept. READ_CASES
 * is run through both paths, which holds the tree reading and the raw reading to the same failure
 * texts and positions. The remaining tests cover string runs, member lookup, number kinds, the
 * nesting limit, bytes that are not UTF-8 and the float texts used in messages.
 */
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

// `expected` is compact JSON when the input is accepted, or "ERR " and the failure text. The raw
// test branches on that prefix, which no JSON value can begin with. Both fields are C strings, so
// an input cannot contain a NUL byte.
struct ReadCase {
  const char* input;
  const char* expected;
};

const ReadCase READ_CASES[] = {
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

TEST(JsonReader, ReadsValuesAndFailsWithTheReferenceTextAndPosition) {
  for (const auto& c : READ_CASES) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

// The value kept as its text, or the failure text.
std::string raw_outcome(std::string_view text) {
  Reader reader(text);
  RawValue raw;
  // `read_raw` stops after one value, so `finish` is needed to reject "[] x". The short circuit
  // matters: after a failed read the reader must not be used further, and `error()` may be
  // dereferenced only once a failure is stored.
  if (!reader.read_raw(raw) || !reader.finish()) return "ERR " + reader.error().text();
  return raw.text;
}

TEST(JsonReader, StringsEndAndEscapeAtEveryOffsetOfALongRun) {
  // Plain runs are passed over eight bytes at a time; the byte that ends one may sit anywhere.
  const std::string plain = "ab\xc3\xa9~\x7f\xff cd";  // ASCII, UTF-8, DEL and a high byte
  // Lengths 0 to 23 put the ending byte at each offset of three eight-byte steps.
  for (size_t k = 0; k < 24; ++k) {
    // `plain` is ten bytes long and repeats as needed. The cut ignores character boundaries: k = 3
    // ends on a lone \xc3, and the reader must still accept it inside a string.
    std::string before;
    while (before.size() < k) before += plain[before.size() % plain.size()];
    const std::string after(20, 'z');
    // The opening quote is column 1, the run takes k bytes and the closing quote is column k + 2,
    // so the first 'z' is at k + 3.
    EXPECT_EQ(outcome("\"" + before + "\"" + after),
              "ERR trailing characters at line 1 column " + std::to_string(k + 3))
        << k;
    // The value is compared directly instead of being written out as JSON, because from k = 7 on
    // the run contains \xff.
    EXPECT_EQ(read_json("\"" + before + "\\n" + after + "\"").value, before + "\n" + after) << k;
    EXPECT_EQ(outcome("\"" + before + "\x1f" + after + "\""),
              "ERR control character (\\u0000-\\u001F) found while parsing a string at line 1 "
              "column " +
                  std::to_string(k + 2))
        << k;
    // Only a quote and a bracket follow the run here, so the string also ends close to the end of
    // the text.
    EXPECT_EQ(raw_outcome("[\"" + before + "\"]"), "[\"" + before + "\"]") << k;
  }
}

TEST(JsonReader, RawValuesFailAsValuesDoAndKeepTheirTextAsItCame) {
  for (const auto& c : READ_CASES) {
    std::string raw = raw_outcome(c.input);
    if (std::string_view(c.expected).substr(0, 4) == "ERR ") {
      EXPECT_EQ(raw, c.expected) << c.input;
    } else {
      std::string_view input = c.input;
      // An input of white space alone would make `substr` throw, but such inputs are failure cases
      // and take the other branch. Blanks inside the value stay: " [ 1 , -2 , 3.5 ] \r\n\t" is
      // kept as "[ 1 , -2 , 3.5 ]".
      std::string_view trimmed = input.substr(input.find_first_not_of(" \t\r\n"));
      trimmed = trimmed.substr(0, trimmed.find_last_not_of(" \t\r\n") + 1);
      EXPECT_EQ(raw, trimmed) << c.input;
      // The kept text, read again, must give the same value as the original input.
      EXPECT_EQ(outcome(raw), c.expected) << c.input;
    }
  }
}

TEST(JsonReader, MembersAndElementsAreFoundInTheText) {
  static const struct {
    const char* value;
    const char* key;       // nullptr: the first element
    const char* expected;  // the member's text, or "-" for none
  } cases[] = {
      {R"({"a":1,"b":[2, {"a":3}]})", "b", R"([2, {"a":3}])"},
      {R"({"a":1,"b":[2, {"a":3}]})", "a", "1"},
      {R"({"a":1,"a":"two"})", "a", R"("two")"},
      {R"({"\u0061":true})", "a", "true"},
      {R"({ "a" : { } , "c" : null })", "a", "{ }"},
      {R"({"a":1})", "A", "-"},
      {R"({})", "a", "-"},
      {R"(["a",1])", "a", "-"},
      {R"("a")", "a", "-"},
      {"null", "a", "-"},
      {R"([ "x" , 2 ])", nullptr, R"("x")"},
      {R"([[1,2],3])", nullptr, "[1,2]"},
      {"[ ]", nullptr, "-"},
      {R"({"a":1})", nullptr, "-"},
      {"7", nullptr, "-"},
  };
  for (const auto& c : cases) {
    // The null key has to be tested first, since a `string_view` cannot be built from a null
    // pointer.
    std::optional<std::string_view> found =
        c.key ? find_member(c.value, c.key) : first_element(c.value);
    // "-" alone is not valid JSON, so it cannot be confused with the text of a found member.
    EXPECT_EQ(found ? std::string(*found) : "-", c.expected)
        << c.value << " " << (c.key ? c.key : "[0]");
  }
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // The pairs straddle the integer limits: 18446744073709551615 is the largest uint64_t and one
  // more becomes a float, as does one below the smallest int64_t. "-0" is a float because an
  // integer would lose the sign.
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
  // The kind alone would not reveal a wrapped or rounded number, so the two extreme values are
  // compared exactly.
  EXPECT_EQ(read_json("18446744073709551615").value.get<uint64_t>(), UINT64_MAX);
  EXPECT_EQ(read_json("-9223372036854775808").value.get<int64_t>(), INT64_MIN);
}

TEST(JsonReader, NestsAtMost127Levels) {
  auto nested = [](int depth) {
    return std::string(static_cast<size_t>(depth), '[') +
           std::string(static_cast<size_t>(depth), ']');
  };
  EXPECT_TRUE(read_json(nested(127)).ok());
  // The failure is placed on the bracket that would open level 128, which is byte 128.
  EXPECT_EQ(outcome(nested(128)), "ERR recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each `{"a":` is five bytes, so 127 levels take 635 and the next brace is byte 636. The objects
  // are never closed; the limit is hit before the text runs out.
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
  // Outside a string, \xfe cannot start a value and gives an ordinary syntax failure.
  EXPECT_EQ(outcome("\xfe"), "ERR expected value at line 1 column 1");
}

TEST(JsonReader, FloatTextsOfMessages) {
  // Comparing text keeps "-0" distinct from "0", which compare equal as doubles. In the last case
  // neighbouring doubles are 0.015625 apart, so endings .12 and .13, each 0.005 from .125, both
  // read back as the same value.
  static const struct {
    double value;
    const char* plain;
  } cases[] = {
      {1.5, "1.5"},
      {1.0, "1"},
      {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {1e16, "10000000000000000"},
      {1e15, "1000000000000000"},
      {1.5e-7, "0.00000015"},
      {0.001, "0.001"},
      {123.456, "123.456"},
      // An exact tie between two shortest candidates: messages round it up (JSON to even).
      {-70804972693197.125, "-70804972693197.13"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text_plain(c.value), c.plain) << c.plain;
}

}  // namespace
}  // namespace json
