/*
 * Pins the exact bytes the compact writer produces for strings, floats and whole values. The
 * string tests append to an empty string, so what they compare includes the enclosing quotes. The
 * float test calls float_text_json alone, while the last test goes through write_compact and so
 * covers the recursion over arrays and objects.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace json {
namespace {

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // 0x7f stays as it is because only bytes below 0x20 count as control characters here. The last
  // row ends on a lead byte with nothing after it, which gives one U+FFFD.
  static const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\x01", "\"\\u0001\""},
      {"\x1f", "\"\\u001f\""},
      {"\x7f", "\"\x7f\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"a/b", "\"a/b\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.text);
    EXPECT_EQ(out, c.expected) << c.text;
  }
  // The explicit length keeps the NUL inside the view; built from a plain char pointer, as in the
  // table, the view would end after "a".
  std::string nul;
  append_string(nul, std::string_view("a\0b", 3));
  EXPECT_EQ(nul, "\"a\\u0000b\"");
}

// Long runs are read a word at a time: each character that needs care, at each offset
// within and across the first words, next to the characters on either side of each class.
TEST(JsonWriter, EscapesAtEveryOffsetOfALongText) {
  // '!' and '#' are the neighbours of the quote (0x22), '[' and ']' those of the backslash (0x5C);
  // they catch a word test that is off by one. The expected texts leave out the quotes, which the
  // loop adds.
  static const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"\"", "\\\""},   {"\\", "\\\\"},         {"\x1f", "\\u001f"},
      {std::string_view("\0", 1), "\\u0000"}, {"\n", "\\n"},
      {" ", " "},         {"!", "!"},             {"#", "#"},
      {"[", "["},         {"]", "]"},             {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"}, {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Offsets 0 to 17 cover each place in the first two words and two in the third. With 20 bytes
    // behind it, the word that holds the character is always read whole: at 17 that word spans
    // bytes 16 to 23 of at least 38.
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string before(at, 'a');
      const std::string after(20, '~');
      std::string out;
      append_string(out, before + std::string(c.text) + after);
      EXPECT_EQ(out, '"' + before + std::string(c.expected) + after + '"')
          << "at " << at << ": " << c.expected;
    }
  }
}

TEST(JsonWriter, FloatTexts) {
  // The rows sit at the switches between forms. 1e15 has its point after 16 digits, the most that
  // plain form allows, so 15 zeros are filled in; 1e16 would need 17 and takes an exponent. 0.001
  // gets two zeros after the point, and 1.5e-7 is too small for that form.
  static const struct {
    double value;
    const char* json;
  } cases[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {1e21, "1e21"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.001, "0.001"},
      {123.456, "123.456"},
      // An exact tie between two shortest candidates: JSON rounds it to even (messages up).
      {-70804972693197.125, "-70804972693197.12"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text_json(c.value), c.json) << c.json;
}

TEST(JsonWriter, WritesCompactWithSortedKeys) {
  // Keys go in unsorted and come out by byte value: 'Z' (0x5A) before the lower-case letters, 0xC3
  // after them.
  Value value = Value::object();
  value["root"] = "/r";
  value["language"] = "java";
  value["files"] = Value::array({1, -2, 2.5, 1e30, nullptr, true, Value::object()});
  value["Zeta"] = Value::array();
  value["\xC3\xA9"] = 0.0;
  EXPECT_EQ(write_compact(value),
            "{\"Zeta\":[],\"files\":[1,-2,2.5,1e30,null,true,{}],\"language\":\"java\","
            "\"root\":\"/r\",\"\xC3\xA9\":0.0}");
  EXPECT_EQ(write_compact(Value()), "null");
  EXPECT_EQ(write_compact(Value(std::numeric_limits<double>::infinity())), "null");
  // Both ends of the 64-bit range must keep all their digits, which a detour through double would
  // lose. Each text is 20 characters long and fits append_integer's buffer of 24.
  EXPECT_EQ(write_compact(Value(UINT64_MAX)), "18446744073709551615");
  EXPECT_EQ(write_compact(Value(INT64_MIN)), "-9223372036854775808");
}

}  // namespace
}  // namespace json
