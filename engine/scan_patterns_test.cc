#include "engine/scan_patterns.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

const char* const NONE = nullptr;

std::string text_of(const std::optional<std::string_view>& name) {
  return name ? std::string(*name) : "<none>";
}

TEST(ScanPatterns, FindsTheFirstClassDeclaration) {
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows. In "\xa9class" the "c" would join the escape and make a value too large for a char.
  static const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"public class A {", "A"},
      {"interface Shape {", "Shape"},
      {"enum Color { RED, GREEN }", "Color"},
      {"// the class Helper", "Helper"},
      {"class A9_b<T> extends B {", "A9_b"},
      {"(class A", "A"},
      {"class A { class B", "A"},
      {"classA", NONE},
      {"class 9A", NONE},
      {"class", NONE},
      {"Class A", NONE},
      {"xclass A", NONE},
      {"_class A", NONE},
      {"1class A", NONE},
      {"xclass A class B", "B"},
      {"\xc3\xa9"
       "class A",
       NONE},  // é is a letter
      {"\xc3\xa9"
       "class A \xc3\xa9"
       "enum X class B",
       "B"},
      {"\xcc\x81"
       "class A",
       NONE},  // U+0301 combining mark
      {"\xe2\x80\x8d"
       "class A",
       NONE},  // U+200D Join_Control
      {"\xd9\xa3"
       "class A",
       NONE},  // U+0663 Arabic-Indic digit three
      {"\xe2\x80\xbf"
       "class A",
       NONE},  // U+203F connector punctuation
      {"\xe2\x85\xa0"
       "class A",
       NONE},  // U+2160 Roman numeral (Alphabetic)
      {"\xe2\x80\x94"
       "class A",
       "A"},  // U+2014 em dash
      {"\xc2\xa0"
       "class A",
       "A"},  // U+00A0
      {"\xf0\x9f\x98\x80"
       "class A",
       "A"},  // U+1F600 emoji
      {"\xf0\x9d\x90\x80"
       "class A",
       NONE},  // U+1D400 mathematical bold A
      {"class\xc2\xa0"
       "A",
       "A"},  // U+00A0
      {"class\xc2\x85"
       "A",
       "A"},  // U+0085
      {"class\xe3\x80\x80"
       "A",
       "A"},  // U+3000
      {"class\xe2\x80\xa8"
       "A",
       "A"},  // U+2028
      {"class\xe1\x9a\x80"
       "A",
       "A"},  // U+1680
      {"class\x0b\x0c\t\r A", "A"},
      {"class\xe2\x80\x8b"
       "A",
       NONE},  // U+200B is not White_Space
      {"class\xe2\x80\x8b A", NONE},
      {"interface\xe2\x80\x8a"
       "I",
       "I"},  // U+200A
      {"enum\xe2\x80\xaf"
       "E",
       "E"},  // U+202F
  };
  ScanPatterns patterns;
  // Stops the test at once: with a broken pattern nothing matches, and the rows that expect no
  // name would pass for the wrong reason.
  ASSERT_EQ(patterns.compile_error(), "");
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(patterns.find_class(c.line)), c.name ? c.name : "<none>") << c.line;
  }
}

TEST(ScanPatterns, MatchesMethodHeadersLeftmostFirst) {
  // Control keywords appear as names because match_method does not filter them. An indented "for
  // (" matches since the leading blanks can be shared out: at least one for the type group and one
  // for the white space after it. At column 0 nothing is left for the type, so the same text gives
  // no name. In "    else if (x) {" the type is "else" and the name "if".
  static const struct {
    const char* line;
    const char* name;
  } cases[] = {
      {"public static void main(String[] args) {", "main"},
      {"    public void run() {", "run"},
      {"public Widget(int size) {", "Widget"},
      {"    for (int i = 0; i < n; i++) {", "for"},
      {"for (int i = 0; i < n; i++) {", NONE},
      {"} else if (ready) {", NONE},
      {"    else if (x) {", "if"},
      {"    return switch (kind) {", "switch"},
      {"    } catch (IOException e) {", NONE},
      {"    catch (IOException e) {", "catch"},
      {"void f() { }", NONE},
      {"void f() {}", NONE},
      {"void f()", NONE},
      {"void f() throws X {", NONE},
      {"void f(g(x)) {", NONE},
      {"void f() { // open", NONE},
      {"void f() {\r", "f"},
      {"void  foo (int x)  {  ", "foo"},
      {"Map<String, List<Integer>> get(int a, int b) {", "get"},
      {"int[] arr() {", "arr"},
      {"public static <T> T id(T t) {", "id"},
      {"private static final int x(){", "x"},
      {"protected abstract class Y() {", "Y"},
      {"a b c d e() {", "e"},
      {"public void 9x() {", NONE},
      {"void f(String s, @A(\"x\") int y) {", NONE},
      {"void f(String s /* ( */) {", "f"},
      {"\xc2\xa0void f() {", "f"},  // U+00A0 in front
      {"void\xe2\x80\xa8"
       "f() {",
       "f"},                                    // U+2028 between type and name
      {"void f\xe3\x80\x80() {", "f"},          // U+3000 before "("
      {"void f() {\xe3\x80\x80\xc2\x85", "f"},  // U+3000, U+0085 after "{"
      {"void f()\xe2\x80\x8b{", NONE},          // U+200B is not White_Space
      {"void\xe2\x80\x8b"
       "f() {",
       NONE},
      {"void f(\xc3\xa9) {", "f"},
      {"\xc3\xa9 f() {", NONE},
  };
  ScanPatterns patterns;
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(patterns.match_method(c.line)), c.name ? c.name : "<none>") << c.line;
    // Capturing the group gives the expected name independently of the backward walk from "(", so
    // a row where only one check fails points to the route at fault.
    EXPECT_EQ(text_of(patterns.match_method_with_groups(c.line)), c.name ? c.name : "<none>")
        << c.line;
  }
}

// A backtracking engine would try many ways to split the blanks between neighbouring parts of the
// pattern. No time is measured, so a loss of linear matching shows as a very slow test, not a
// failed check.
TEST(ScanPatterns, LongBlankRunsStayLinear) {
  ScanPatterns patterns;
  std::string blanks(100000, ' ');
  // The joined string is a temporary that dies with the statement, so only the presence of a name
  // is tested here.
  EXPECT_FALSE(patterns.match_method(blanks + "x("));
  EXPECT_FALSE(patterns.match_method(blanks + "("));
  EXPECT_FALSE(patterns.find_class("class" + blanks + "("));
  std::string ideographic;
  // U+3000 takes three bytes, so this run is 60,000 bytes long and exercises the multi-byte part
  // of the white space class.
  for (int i = 0; i < 20000; ++i) ideographic += "\xe3\x80\x80";
  // text_of copies the name while the temporary line is still alive.
  EXPECT_EQ(text_of(patterns.match_method(ideographic + "void f() {" + ideographic)), "f");
  EXPECT_EQ(text_of(patterns.find_class("class" + ideographic + "A")), "A");
}

TEST(ScanPatterns, WordCharactersFollowUnicodeProperties) {
  // The rows reach the different branches: U+2160 counts as Alphabetic though it is a letter
  // number, U+0301 is a mark, U+203F is connector punctuation, and U+200C and U+200D pass only as
  // Join_Control. "$" is not a word character, although Java allows it in identifiers.
  static const struct {
    char32_t code_point;
    bool word;
  } cases[] = {
      {U'a', true},    {U'Z', true},    {U'0', true},     {U'_', true},   {U' ', false},
      {U'-', false},   {U'$', false},   {0xE9, true},     {0x0301, true}, {0x200D, true},
      {0x200C, true},  {0x0663, true},  {0x203F, true},   {0x2160, true}, {0x00B2, false},
      {0x2014, false}, {0x00A0, false}, {0x1F600, false}, {0x4E2D, true}, {0x3000, false},
  };
  for (const auto& c : cases) {
    // The cast makes a failure print the code point as a hex number; C++20 deletes the char32_t
    // overload of << for narrow streams.
    EXPECT_EQ(is_word_char(c.code_point), c.word)
        << std::hex << static_cast<uint32_t>(c.code_point);
  }
}

}  // namespace
}  // namespace engine
