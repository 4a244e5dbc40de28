/*
 * Checks the textual steps behind a call edge one by one with tables of inputs, then the whole
 * conversion against real files in temporary trees. The first three tests need no file system,
 * since those functions work on strings alone. The last one covers the fallbacks: a missing,
 * malformed or non-regular file must still give an edge with the right path and line.
 */
#include "engine/call_edges.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/temp_tree.h"

namespace engine {
namespace {

using TempDir = test_support::TempTree;

TEST(CallEdges, EnclosingDeclaration) {
  static const struct {
    const char* text;
    uint64_t line;
    const char* caller;
  } cases[] = {
      {"import x from 'y';\n\n\nexport async function loadUser(id) {\n  a();\n\n\n\n\n  "
       "use(id);\n}\n",
       9, "loadUser"},
      {"use();\nfunction later() {\n}\n", 0, "<module>"},
      {"class A {\n  async save(item) {\n    if (item) {\n      use(item);\n", 3, "save"},
      {"export const load = async (id) => fetch(id);\nuse();\n", 1, "load"},
      {"function outer() {\n}\nconst f = x => x;\nuse();\n", 3, "outer"},
      {"function a() {}\nfunction b() { use(); }\n", 1, "b"},
      {"function a() {}\nfunction b() {}\n", 99, "b"},
      {"function a() {}\n  save(x): void {\n  use();\n", 2, "a"},
      {"function a() {}\r\n  private async fetchAll() {\r\n    use();\r\n", 2, "fetchAll"},
      {"function a() {}\n  for (x) {\n  while (y) {\n  catch (e) {\n  switch (v) {\n  use();\n", 5,
       "a"},
      {"\xc2\xa0\xe3\x80\x80"
       "function wide(x) {\nuse();\n",
       1, "wide"},
      {"export function\xe2\x80\x83spaced (x) {\nuse();\n", 1, "spaced"},
      {"let g = (a, b) => {\nuse();\n", 1, "g"},
      {"var h = async(a) =>\nuse();\n", 1, "h"},
      {"const v = 3;\nuse();\n", 1, "<module>"},
      {"  public run() {\nuse();\n", 1, "run"},
      {"", 0, "<module>"},
  };
  for (const auto& c : cases) EXPECT_EQ(enclosing_declaration(c.text, c.line), c.caller) << c.text;
}

TEST(CallEdges, UriToPath) {
  // Malformed escapes must survive unchanged: in "%zz" the digits are not hex, and "%4" ends too
  // early. Both letter cases decode alike, so "%4a%4A" gives "JJ".
  static const struct {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///srv/proj/a.ts", "/srv/proj/a.ts"},
      {"file:///a%20b/%C3%A9.ts", "/a b/\xc3\xa9.ts"},
      {"file:///x%zz/%4", "/x%zz/%4"},
      {"file:///x%4a%4A", "/xJJ"},
      {"  file:///trimmed.ts \n", "/trimmed.ts"},
      {"file:///c%3A/proj/src/a.ts", "c:/proj/src/a.ts"},
      {"/c:/proj/a.ts", "c:/proj/a.ts"},
      {"untitled:one", "untitled:one"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_to_path(c.uri), c.path) << c.uri;
}

TEST(CallEdges, RelativeToRoot) {
  // "/rx" shares the characters of "/r" but not its component, so that path stays whole. The
  // relative root "proj" fails at once, because the absolute path's first component is "/". A path
  // equal to the root leaves an empty string.
  static const struct {
    const char* root;
    const char* path;
    const char* file;
  } cases[] = {
      {"/r", "/r/src/a.ts", "src/a.ts"},
      {"/r/", "/r/src/a.ts", "src/a.ts"},
      {"/r/./", "/r/a.ts", "a.ts"},
      {"/r//s", "/r/s/a.ts", "a.ts"},
      {"/r", "/rx/a.ts", "/rx/a.ts"},
      {"proj", "/abs/proj/a.ts", "/abs/proj/a.ts"},
      {"/", "/a/b.ts", "a/b.ts"},
      {"/r", "/r", ""},
      {"", "/a.ts", "/a.ts"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relative_to_root(c.root, c.path), c.file) << c.root << " " << c.path;
}

TEST(CallEdges, EdgeFromReference) {
  TempDir dir;
  dir.write("src/a.ts", "function first() {}\nexport function caller() {\n  callee();\n}\n");
  // The byte 0xff makes the whole file invalid UTF-8, so even the intact header above the
  // reference must not be used.
  dir.write("src/bad.ts", "function x() {\n\xff\n");
  // Neither a FIFO nor a folder is read (a FIFO would block the reader until a writer came).
  ASSERT_EQ(::mkfifo(dir.path("src/pipe.ts").c_str(), 0644), 0);
  dir.mkdir("src/folder.ts");
  // A second tree gives a file that is not below the root passed in, so its edge must carry the
  // full path.
  TempDir outside;
  std::string elsewhere = outside.write("b.ts", "function there() { callee(); }\n");
  static const struct {
    const char* relative;  // below the root; empty for the file outside
    uint64_t line;
    CallEdge edge;
  } cases[] = {
      {"src/a.ts", 2, {"caller", "callee", "src/a.ts", 3}},
      {"src/missing.ts", 4, {"<module>", "callee", "src/missing.ts", 5}},
      {"src/bad.ts", 1, {"<module>", "callee", "src/bad.ts", 2}},
      {"src/pipe.ts", 0, {"<module>", "callee", "src/pipe.ts", 1}},
      {"src/folder.ts", 0, {"<module>", "callee", "src/folder.ts", 1}},
  };
  for (const auto& c : cases) {
    // The last value, 3, does not influence the edge: only the URI and the line are read.
    ReferenceLocation ref{file_uri(dir.path() + "/" + c.relative), c.line, 3};
    CallEdge edge = call_edge_from_reference(dir.path(), ref, "callee");
    EXPECT_EQ(edge.caller, c.edge.caller) << c.relative;
    EXPECT_EQ(edge.callee, c.edge.callee) << c.relative;
    EXPECT_EQ(edge.file, c.edge.file) << c.relative;
    EXPECT_EQ(edge.line, c.edge.line) << c.relative;
  }
  CallEdge outer = call_edge_from_reference(dir.path(), {"file://" + elsewhere, 0, 0}, "callee");
  EXPECT_EQ(outer.caller, "there");
  EXPECT_EQ(outer.file, elsewhere);
  EXPECT_EQ(outer.line, 1u);
}

}  // namespace
}  // namespace engine
