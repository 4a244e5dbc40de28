/*
 * Runs syntax_declarations() on short sources in each grammar and compares what comes back with
 * hand-written expectations. The bulk is a table: a source text goes through a helper that
 * flattens the declarations to lines of text, and the whole string is compared at once, so a
 * missing, extra or reordered declaration fails the case. The flattened form leaves out signature
 * and column, which a separate test checks on one Java method. A last test covers the choice of
 * grammar from a file name and parses nothing.
 */
#include "engine/syntax_declarations.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

// Each declaration as "kind name line-end_line container", one per line.
std::string outline(std::string_view text, SyntaxGrammar grammar) {
  // Rows keep the order in which syntax_declarations() returned them. Sorting here would hide an
  // ordering mistake.
  std::string out;
  for (const Declaration& d : syntax_declarations(text, grammar)) {
    // The first operand is made a std::string so that the chain of + concatenates. The space
    // before the container is written even when the container is empty, so a top-level class reads
    // "class A 2-8 " with a trailing blank, and expected texts must keep that blank.
    out += std::string(d.kind) + " " + d.name + " " + std::to_string(d.line) + "-" +
           std::to_string(d.end_line) + " " + d.container + "\n";
  }
  return out;
}

// One row of the table. The pointers refer to string literals, and the text's length is found from
// its terminating NUL, so a source with an embedded NUL would be cut short here.
struct Case {
  const char* name;
  SyntaxGrammar grammar;
  const char* text;
  // The exact expected result of outline() for the text, each row ending in "\n".
  const char* outline;
};

const Case CASES[] = {
    {"java: declarations in comments, strings and text blocks", SyntaxGrammar::java,
     "/** A class for listing. class Fake {} */\n"
     "class A {\n"
     "  // class Commented { void no() {} }\n"
     "  String s = \"class InString { void no() {} }\";\n"
     "  String t = \"\"\"\n"
     "      class InBlock { void no() {} }\n"
     "      \"\"\";\n"
     "}\n",
     "class A 2-8 \n"},
    {"java: headers over several lines, throws and generics", SyntaxGrammar::java,
     "public class Files {\n"
     "  public static <T extends Comparable<? super T>> List<T>\n"
     "      sorted(Collection<T> c,\n"
     "             Comparator<T> order)\n"
     "      throws IOException, InterruptedException {\n"
     "    synchronized (c) { return null; }\n"
     "  }\n"
     "  byte[] readAllBytes(Path p) throws IOException { return null; }\n"
     "}\n",
     "class Files 1-9 \n"
     "method sorted 3-7 Files\n"
     "method readAllBytes 8-8 Files\n"},
    {"java: annotations, records, enums with bodies, interfaces", SyntaxGrammar::java,
     "@Deprecated\n"
     "@SuppressWarnings(\"x\")\n"
     "public record Point(int x, int y) {\n"
     "  Point {\n"
     "    if (x < 0) throw new IllegalArgumentException();\n"
     "  }\n"
     "  Point(int x) { this(x, 0); }\n"
     "}\n"
     "enum Op {\n"
     "  PLUS { int apply(int a) { return a; } },\n"
     "  MINUS;\n"
     "  int apply(int a) { return -a; }\n"
     "}\n"
     "@interface Marker { String value() default \"\"; }\n"
     "interface Shape { double area(); default void draw() {} }\n",
     "record Point 3-8 \n"
     "constructor Point 4-6 Point\n"
     "constructor Point 7-7 Point\n"
     "enum Op 9-13 \n"
     "method apply 10-10 Op\n"
     "method apply 12-12 Op\n"
     "annotation Marker 14-14 \n"
     "method value 14-14 Marker\n"
     "interface Shape 15-15 \n"
     "method area 15-15 Shape\n"
     "method draw 15-15 Shape\n"},
    {"java: anonymous, local and nested classes", SyntaxGrammar::java,
     "class Outer {\n"
     "  class Inner { Inner() {} }\n"
     "  void run() {\n"
     "    class Local { void go() {} }\n"
     "    Runnable r = new Runnable() {\n"
     "      public void run() {}\n"
     "    };\n"
     "  }\n"
     "}\n",
     "class Outer 1-9 \n"
     "class Inner 2-2 Outer\n"
     "constructor Inner 2-2 Outer.Inner\n"
     "method run 3-8 Outer\n"
     "class Local 4-4 Outer\n"
     "method go 4-4 Outer.Local\n"
     "method run 6-6 Outer\n"},
    {"java: a type body whose header the block scan cannot read (an annotated type parameter)",
     SyntaxGrammar::java,
     "class A<@T({1}) X> {\n"
     "  void f() { g(); }\n"
     "}\n",
     "class A 1-3 \n"
     "method f 2-2 A\n"},
    {"java: declarations after bodies over many lines", SyntaxGrammar::java,
     "class A {\n"
     "  void f() {\n"
     "    g(\"}\");\n"
     "  }\n"
     "  void h() {\r\n"
     "  }\n"
     "  static { init(); }\n"
     "  int k() { return 0; }\n"
     "}\n",
     "class A 1-9 \n"
     "method f 2-4 A\n"
     "method h 5-6 A\n"
     "method k 8-8 A\n"},
    {"java: CRLF, non-ASCII names and overloads", SyntaxGrammar::java,
     "class Größe {\r\n"
     "  void mäßig() {}\r\n"
     "  void mäßig(int a) {}\r\n"
     "}\r\n",
     "class Größe 1-4 \n"
     "method mäßig 2-2 Größe\n"
     "method mäßig 3-3 Größe\n"},
    {"typescript: classes, interfaces, enums, types and functions", SyntaxGrammar::typescript,
     "// class Commented {}\n"
     "const s = `class InTemplate {}`;\n"
     "export interface Shape { area(): number; }\n"
     "enum Color { Red, Green }\n"
     "type Id = string | number;\n"
     "namespace NS {\n"
     "  export function inside(): void {}\n"
     "}\n"
     "function over(a: string): void;\n"
     "function over(a: number): void;\n"
     "function over(a: any): void {}\n"
     "abstract class Base<T> {\n"
     "  abstract size(): number;\n"
     "}\n",
     "interface Shape 3-3 \n"
     "enum Color 4-4 \n"
     "type Id 5-5 \n"
     "function inside 7-7 \n"
     "function over 9-9 \n"
     "function over 10-10 \n"
     "function over 11-11 \n"
     "class Base 12-14 \n"
     "method size 13-13 Base\n"},
    {"typescript: members, accessors, arrow properties and bound functions",
     SyntaxGrammar::typescript,
     "@Component({})\n"
     "export class Widget extends Base {\n"
     "  private count = 0;\n"
     "  handler = (e: Event) => {\n"
     "    return e;\n"
     "  };\n"
     "  constructor(private readonly x: number) { super(); }\n"
     "  get value(): number { return 1; }\n"
     "  set value(v: number) {}\n"
     "  render(): void;\n"
     "  render(): void {\n"
     "    const local = () => 1;\n"
     "    const obj = { method() {} };\n"
     "  }\n"
     "}\n"
     "const Named = class {\n"
     "  constructor() {}\n"
     "};\n"
     "export const make = async function () {};\n",
     "class Widget 2-15 \n"
     "method handler 4-6 Widget\n"
     "constructor Widget 7-7 Widget\n"
     "method value 8-8 Widget\n"
     "method value 9-9 Widget\n"
     "method render 10-10 Widget\n"
     "method render 11-14 Widget\n"
     "function local 12-12 Widget\n"
     "class Named 16-18 \n"
     "constructor Named 17-17 Named\n"
     "function make 19-19 \n"},
    {"tsx: a component", SyntaxGrammar::tsx,
     "export function App(): JSX.Element {\n"
     "  return <div className=\"class Fake\">{1}</div>;\n"
     "}\n"
     "export const Button = (p: Props) => <button />;\n",
     "function App 1-3 \n"
     "function Button 4-4 \n"},
    {"javascript: classes, fields and functions", SyntaxGrammar::javascript,
     "class Queue {\n"
     "  #items = [];\n"
     "  onDrain = () => {};\n"
     "  static create() { return new Queue(); }\n"
     "  #drop() {}\n"
     "}\n"
     "function* ids() {}\n"
     "var legacy = function named() {};\n"
     "module.exports = { helper() {} };\n",
     "class Queue 1-6 \n"
     "method onDrain 3-3 Queue\n"
     "method create 4-4 Queue\n"
     "method #drop 5-5 Queue\n"
     "function ids 7-7 \n"
     "function legacy 8-8 \n"},
    {"python: classes, methods, nested defs, decorators and comments", SyntaxGrammar::python,
     "# class Commented:\n"
     "s = \"\"\"\n"
     "def in_string(): pass\n"
     "\"\"\"\n"
     "@decorator\n"
     "class Outer(Base):\n"
     "    @property\n"
     "    def value(self):\n"
     "        def helper():\n"
     "            return 1\n"
     "        return helper()\n"
     "        # trailing comment in the body\n"
     "\n"
     "    class Inner:\n"
     "        async def run(self):\n"
     "            pass\n"
     "\n"
     "def top(a,\n"
     "        b):\n"
     "    class Local:\n"
     "        def m(self): pass\n"
     "    return Local\n",
     "class Outer 6-16 \n"
     "method value 8-11 Outer\n"
     "function helper 9-10 Outer\n"
     "class Inner 14-16 Outer\n"
     "method run 15-16 Outer.Inner\n"
     "function top 18-22 \n"
     "class Local 20-21 \n"
     "method m 21-21 Local\n"},
    {"python: CRLF and non-ASCII names", SyntaxGrammar::python,
     "class Über:\r\n"
     "    def größe(self):\r\n"
     "        return 1\r\n",
     "class Über 1-3 \n"
     "method größe 2-3 Über\n"},
};

TEST(SyntaxDeclarations, OutlinePerLanguage) {
  for (const Case& c : CASES) {
    // A failed EXPECT_EQ lets the loop go on, so one run reports every broken case, and the
    // streamed name tells which row it was. The std::string on the left makes this a comparison of
    // contents, not of pointers.
    EXPECT_EQ(outline(c.text, c.grammar), c.outline) << c.name;
  }
}

TEST(SyntaxDeclarations, SignatureIsTheTrimmedLineOfTheName) {
  std::vector<Declaration> found = syntax_declarations(
      "class A {\r\n  @Override\r\n  public String\r\n    toString() { return \"\"; }\r\n}\r\n",
      SyntaxGrammar::java);
  // Stops the test on a wrong count, since the indexing below would otherwise read past the end of
  // the vector. Element 0 is class A and element 1 is the method.
  ASSERT_EQ(found.size(), 2u);
  // Both the four leading spaces and the "\r" before the line break must be gone.
  EXPECT_EQ(found[1].signature, "toString() { return \"\"; }");
  EXPECT_EQ(found[1].line, 4u);
  // Columns count from 0, unlike lines: four spaces come before the name, so it starts at 4.
  EXPECT_EQ(found[1].column, 4u);
}

// The rows without a grammar fix the edges of the match: it is case-sensitive ("A.JAVA"), needs
// something before the dot (".py"), takes the whole extension ("a.pyc" is not Python) and fails
// without a dot ("Makefile").
TEST(SyntaxDeclarations, GrammarByExtension) {
  static const struct {
    const char* name;
    // Optional, so that names with no grammar can share the table as std::nullopt.
    std::optional<SyntaxGrammar> grammar;
  } cases[] = {
      {"A.java", SyntaxGrammar::java},      {"a.ts", SyntaxGrammar::typescript},
      {"a.mts", SyntaxGrammar::typescript}, {"a.cts", SyntaxGrammar::typescript},
      {"a.tsx", SyntaxGrammar::tsx},        {"a.js", SyntaxGrammar::javascript},
      {"a.jsx", SyntaxGrammar::javascript}, {"a.mjs", SyntaxGrammar::javascript},
      {"a.cjs", SyntaxGrammar::javascript}, {"a.py", SyntaxGrammar::python},
      {"A.JAVA", std::nullopt},             {".py", std::nullopt},
      {"a.pyc", std::nullopt},              {"Makefile", std::nullopt},
  };
  // Two optionals are equal when both are empty or both hold the same grammar, so one comparison
  // serves both kinds of row. It also keeps tsx apart from typescript, which share one language
  // name.
  for (const auto& c : cases) EXPECT_EQ(syntax_grammar_for(c.name), c.grammar) << c.name;
}

}  // namespace
}  // namespace engine
