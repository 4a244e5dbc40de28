// Differential test of the scanner's two patterns against the Unicode regex engine they are
// defined by (tests/regex_ref), over generated lines built to sit on the edges: Unicode white
// space in every position, letters, marks and digits of other scripts before the keywords,
// brackets, generics, keywords of the filter and long blank runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "engine/scan_patterns.h"
#include "tests/temp_tree.h"

#ifndef REGEX_REF_PATH
#define REGEX_REF_PATH ""
#endif

namespace engine {
namespace {

// All of White_Space but "\n", and three look-alikes that are not White_Space
// (U+200B, U+180E, U+FEFF).
const std::vector<std::string> SPACES = {
    "\t",           "\x0b",         "\x0c",         "\r",           " ",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80", "\xe2\x80\x8b",
    "\xe1\xa0\x8e", "\xef\xbb\xbf",
};

// Characters before a keyword: word characters of several kinds (letters, a mark, digits,
// Join_Control, connector punctuation, letter numbers) and characters that are not. All of
// them are older than Unicode 14, so both engines' tables agree on them.
const std::vector<std::string> NEIGHBOURS = {
    "a",
    "Z",
    "0",
    "_",
    "$",
    "-",
    "(",
    ".",
    "\xc3\xa9",
    "\xc3\x9f",
    "\xe4\xb8\xad",
    "\xcc\x81",
    "\xe2\x80\x8d",
    "\xe2\x80\x8c",
    "\xd9\xa3",
    "\xe2\x80\xbf",
    "\xe2\x85\xa0",
    "\xf0\x9d\x90\x80",
    "\xe2\x80\x94",
    "\xf0\x9f\x98\x80",
    "\xc2\xb2",
    "\xce\xa9",
    "\xe0\xa4\x95",
    "\xe0\xa5\x8d",
};

const std::vector<std::string> WORDS = {
    "class",   "interface", "enum",   "public",    "protected",
    "private", "static",    "void",   "int[]",     "Map<String, List<Integer>>",
    "T",       "A",         "foo",    "_x9",       "9x",
    "if",      "for",       "while",  "catch",     "switch",
    "else",    "return",    "final",  "?",         ",",
    "new",     "Widget",    "classy", "enumerate",
};

const std::vector<std::string> PUNCTUATION = {
    "(", ")",  "{",  "}",  "[",  "]",       "<",  ">",   ";",
    "=", "//", "@A", "\"", "()", "(int x)", "{}", ") {",
};

class LineMaker {
 public:
  std::string pick(const std::vector<std::string>& from) { return from[rng_() % from.size()]; }
  bool chance(unsigned percent) { return rng_() % 100 < percent; }

  std::string spaces(unsigned max) {
    std::string out;
    for (unsigned n = rng_() % (max + 1); n > 0; --n) out += chance(70) ? " " : pick(SPACES);
    return out;
  }

  std::string space_run() {
    if (chance(3)) return std::string(1000 + rng_() % 4000, chance(50) ? ' ' : '\t');
    return spaces(3);
  }

  // A method-like header with white space of every kind and some parts bent out of shape.
  std::string method_line() {
    std::string s = space_run();
    if (chance(50)) s += pick({"public", "protected", "private", "publix"}) + spaces(2);
    if (chance(30)) s += "static" + spaces(2);
    s += pick(WORDS);
    if (chance(30)) s += pick({"[]", "<T>", ", ", " "}) + pick(WORDS);
    s += space_run() + pick(WORDS) + spaces(2);
    s += chance(90) ? "(" : "";
    if (chance(60)) s += pick(WORDS) + spaces(1) + pick(WORDS);
    if (chance(10)) s += pick(PUNCTUATION);
    s += chance(90) ? ")" : "";
    s += spaces(2) + (chance(90) ? "{" : "") + (chance(20) ? space_run() : spaces(2));
    return s;
  }

  // A class-like declaration behind a neighbour character, sometimes twice on a line.
  std::string class_line() {
    std::string s = chance(30) ? spaces(2) : "";
    for (int i = 0, n = 1 + static_cast<int>(rng_() % 3); i < n; ++i) {
      if (chance(70)) s += pick(NEIGHBOURS);
      s += pick({"class", "interface", "enum", "clas", "Class"});
      s += chance(85) ? pick(SPACES) + spaces(2) : "";
      s += pick(chance(80) ? std::vector<std::string>{"A", "Shape", "_b9", "X<T>"} : NEIGHBOURS);
      s += chance(50) ? spaces(1) + pick(PUNCTUATION) : " ";
    }
    return s;
  }

  // Pieces of everything, in any order.
  std::string soup_line() {
    std::string s;
    for (int n = 1 + static_cast<int>(rng_() % 12); n > 0; --n) {
      switch (rng_() % 4) {
        case 0:
          s += pick(WORDS);
          break;
        case 1:
          s += pick(PUNCTUATION);
          break;
        case 2:
          s += pick(NEIGHBOURS);
          break;
        default:
          s += space_run();
          break;
      }
    }
    return s;
  }

  std::string line() {
    switch (rng_() % 3) {
      case 0:
        return method_line();
      case 1:
        return class_line();
      default:
        return soup_line();
    }
  }

 private:
  std::mt19937 rng_{20240601};
};

std::string name_or_dash(const std::optional<std::string_view>& name) {
  return name ? std::string(*name) : "-";
}

TEST(ScanPatterns, AgreeWithTheReferenceEngineOnGeneratedLines) {
  std::string reference = REGEX_REF_PATH;
  ASSERT_FALSE(reference.empty() || ::access(reference.c_str(), X_OK) != 0)
      << "the reference engine regex_ref is not built; install cargo and the regex crate "
         "(apt-get install cargo librust-regex+default-dev) and build the target regex_ref";

  LineMaker maker;
  std::vector<std::string> lines = {
      "public static void main(String[] args) {",
      "\xc3\xa9"
      "class A class B",
      std::string(100000, ' ') + "x(",
      std::string(100000, ' ') + "(",
  };
  while (lines.size() < 30000) lines.push_back(maker.line());

  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  test_support::TempTree tree;
  std::string input = tree.write("lines.txt", text);
  std::string command = reference + " " + input;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[65536];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  ASSERT_EQ(::pclose(pipe), 0) << command;

  ScanPatterns patterns;
  std::size_t start = 0, mismatches = 0, class_hits = 0, method_hits = 0;
  for (const std::string& line : lines) {
    std::size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the reference printed fewer lines";
    std::string expected = output.substr(start, end - start);
    start = end + 1;
    std::string class_name = name_or_dash(patterns.find_class(line));
    std::string method_name = name_or_dash(patterns.match_method(line));
    class_hits += class_name != "-";
    method_hits += method_name != "-";
    EXPECT_EQ(class_name + "\t" + method_name, expected) << "line: [" << line << "]";
    EXPECT_EQ(name_or_dash(patterns.match_method_with_groups(line)), method_name) << line;
    if (class_name + "\t" + method_name != expected && ++mismatches > 20) break;
  }
  EXPECT_EQ(start, output.size()) << "the reference printed more lines";
  // The generator must reach both patterns often enough to mean something.
  EXPECT_GT(class_hits, lines.size() / 10);
  EXPECT_GT(method_hits, lines.size() / 20);
}

}  // namespace
}  // namespace engine
