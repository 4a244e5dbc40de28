/*
 * Checks the UTF-8 decoder, the backward search for a sequence start, and the encoder. The decoder
 * is held against fixed bytes first; the encoder is then checked by decoding its output, and
 * against one fixed byte string. Most rows lie on the edges of the ranges, where a wrong bound
 * would show.
 */
#include "json/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace json {
namespace {

TEST(Utf8, DecodesWellFormedSequencesAndMeasuresIllFormedOnes) {
  // Valid rows pair with ill-formed neighbours: after 0xE0 the second byte must be at least 0xA0,
  // so e0 a0 80 decodes, while e0 9f bf stops after one byte. A cut sequence counts its good
  // prefix, so f0 9f 98 has length 3. The literal before "A" is split because a hex escape would
  // otherwise take in the A as a digit.
  static const struct {
    const char* bytes;
    bool valid;
    char32_t code_point;
    std::size_t length;  // of the sequence, or of the maximal ill-formed subsequence
  } cases[] = {
      {"a", true, U'a', 1},
      {"\x7f", true, 0x7F, 1},
      {"\xc2\x80", true, 0x80, 2},
      {"\xdf\xbf", true, 0x7FF, 2},
      {"\xe0\xa0\x80", true, 0x800, 3},
      {"\xed\x9f\xbf", true, 0xD7FF, 3},
      {"\xee\x80\x80", true, 0xE000, 3},
      {"\xef\xbf\xbf", true, 0xFFFF, 3},
      {"\xf0\x90\x80\x80", true, 0x10000, 4},
      {"\xf4\x8f\xbf\xbf", true, 0x10FFFF, 4},
      {"\xe2\x82\xac tail", true, 0x20AC, 3},
      {"\x80", false, 0xFFFD, 1},              // a continuation byte alone
      {"\xc0\x80", false, 0xFFFD, 1},          // overlong lead bytes are never well-formed
      {"\xc1\xbf", false, 0xFFFD, 1},
      {"\xe0\x9f\xbf", false, 0xFFFD, 1},      // overlong three bytes
      {"\xed\xa0\x80", false, 0xFFFD, 1},      // a surrogate
      {"\xf0\x8f\xbf\xbf", false, 0xFFFD, 1},  // overlong four bytes
      {"\xf4\x90\x80\x80", false, 0xFFFD, 1},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false, 0xFFFD, 1},
      {"\xff", false, 0xFFFD, 1},
      {"\xc3", false, 0xFFFD, 1},              // cut short
      {"\xe2\x82", false, 0xFFFD, 2},
      {"\xf0\x9f\x98", false, 0xFFFD, 3},
      {"\xe2\x82" "A", false, 0xFFFD, 2},      // ended by an ASCII byte
      {"\xf0\x9f" "\xc3\xa9", false, 0xFFFD, 2},
  };
  for (const auto& c : cases) {
    // The view made from the pointer ends at the terminating NUL, so the rows that are cut short
    // really run out of text.
    Utf8Sequence read = decode_utf8(c.bytes, 0);
    EXPECT_EQ(read.valid, c.valid) << c.bytes;
    EXPECT_EQ(read.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(read.length, c.length) << c.bytes;
  }
  // A start other than 0 shows that the bytes are read relative to `at`, and the trailing 'y' that
  // decoding stops after three bytes.
  Utf8Sequence second = decode_utf8("x\xe2\x80\xa8y", 1);  // U+2028 after one byte
  EXPECT_EQ(second.code_point, 0x2028u);
  EXPECT_EQ(second.length, 3u);
}

TEST(Utf8, FindsWhereTheLastSequenceStarts) {
  // The search looks only at bytes before `end`: with end 2 in the fifth row it starts on 0xA9, a
  // continuation byte, and steps back to 0. The last row never meets a lead byte and relies on the
  // stop at 0.
  static const struct {
    const char* bytes;
    std::size_t end;
    std::size_t start;
  } cases[] = {
      {"ab", 2, 1},
      {"a\xc3\xa9", 3, 1},
      {"\xe2\x82\xac", 3, 0},
      {"x\xf0\x9f\x98\x80", 5, 1},
      {"\xc3\xa9z", 2, 0},  // an end inside the text
      {"\x80\x80", 2, 0},   // continuation bytes only: not before the start
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_sequence_start(c.bytes, c.end), c.start) << c.bytes;
  }
}

TEST(Utf8, EncodesEachLengthAndReadsItBack) {
  // Apart from 'a', these are the last and first code points on either side of each change of
  // length, and the highest one allowed.
  for (char32_t code_point : {U'a', char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF},
                              char32_t{0x800}, char32_t{0xFFFF}, char32_t{0x10000},
                              char32_t{0x10FFFF}}) {
    std::string out;
    append_utf8(out, code_point);
    Utf8Sequence read = decode_utf8(out, 0);
    EXPECT_TRUE(read.valid) << std::hex << static_cast<uint32_t>(code_point);
    EXPECT_EQ(read.code_point, code_point) << std::hex << static_cast<uint32_t>(code_point);
    // Equal lengths mean that the encoder wrote one sequence and no stray bytes after it.
    EXPECT_EQ(read.length, out.size()) << std::hex << static_cast<uint32_t>(code_point);
  }
  // A round trip alone would miss a mistake that encoder and decoder share, so one result is
  // compared with known bytes.
  std::string euro;
  append_utf8(euro, 0x20AC);
  EXPECT_EQ(euro, "\xe2\x82\xac");
}

}  // namespace
}  // namespace json
