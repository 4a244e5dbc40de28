/*
 * Checks the text helpers against literal byte strings, mostly in tables of input and expected
 * output. The bytes are written as escapes so that malformed sequences can be given and the
 * source's own encoding plays no part. Validation and lossy conversion share several inputs, so
 * what one refuses the other must repair.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"

namespace engine {
namespace {

// Both ends are trimmed by code point, so multi-byte spaces go as a whole, while inner spaces and
// the bytes of U+00E9 stay.
TEST(Text, TrimsUnicodeWhiteSpace) {
  static const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\x0b", "x"},
      {"\xc2\x85\xc2\xa0x\xe3\x80\x80", "x"},          // U+0085, U+00A0, U+3000
      {"\xe2\x80\xa8x\xe2\x80\xa9\xe2\x80\xaf", "x"},  // U+2028, U+2029, U+202F
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},              // U+200B is not White_Space
      {"\xc3\xa9 ", "\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

// The last case puts the bad byte right after eight ASCII bytes, where the word-wise fast path
// hands over to the decoder.
TEST(Text, ValidatesUtf8Strictly) {
  static const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain ascii text that is long", true}, {"caf\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},              {"\xc3", false},
      {"\xc0\xaf", false},                     {"\xed\xa0\x80", false},  // surrogate
      {"\xf4\x90\x80\x80", false},             {"\xff", false},
      {"abcdefgh\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// Some literals are split because a following "b" or "A" is a hex digit and would join the escape.
TEST(Text, LossyTextReplacesEachIllFormedSubsequence) {
  static const struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"plain", "plain"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},  // truncated sequence: one replacement
      {"\xe2\x82" "A", "\xef\xbf\xbd" "A"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong: each byte
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.bytes;
}

// One code point may become two, and a sigma at the end of a word takes its final form, so the
// mapping cannot work on single characters.
TEST(Text, LowerCasesWithFullMapping) {
  EXPECT_EQ(unicode_lower("WIDGET"), "widget");
  EXPECT_EQ(unicode_lower("\xc4\xb0"), "i\xcc\x87");                  // İ -> i + combining dot
  EXPECT_EQ(unicode_lower("\xce\x9f\xce\xa3"), "\xce\xbf\xcf\x82");  // ΟΣ -> ος (final sigma)
}

// The characters "@", "[", "`" and "{" sit just outside A to Z and a to z, so a range that is off
// by one shows here.
TEST(Text, AsciiLowerLeavesEveryOtherByte) {
  EXPECT_EQ(ascii_lower("JAVA.Java @[`{"), "java.java @[`{");
  EXPECT_EQ(ascii_lower("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");  // É stays
}

TEST(Text, CodePointAtReadsEachLength) {
  static const struct {
    const char* text;
    char32_t value;
    std::size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc2\x85", 0x85, 2},
      {"\xe3\x80\x80", 0x3000, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
  };
  for (const auto& c : cases) {
    CodePoint read = code_point_at(c.text, 0);
    EXPECT_EQ(read.value, c.value) << c.text;
    EXPECT_EQ(read.length, c.length) << c.text;
  }
  // Reading from the middle must use neither the "x" before nor the "y" after.
  CodePoint second = code_point_at("x\xe2\x80\xa8y", 1);  // U+2028 after one byte
  EXPECT_EQ(second.value, 0x2028u);
  EXPECT_EQ(second.length, 3u);
}

}  // namespace
}  // namespace engine
