/*
 * Tests the naming of callers with fixed tables and with random scripts. The batch functions are
 * compared with a plain reference version that rereads the file and matches from the first line
 * for each reference. Both sides share declared_in_line(), uri_to_path() and relative_to_root(),
 * so the comparison covers grouping, ordering and the walk over lines, while the tables pin what
 * the shared helpers answer. The last tests cover the two ways a batch can fail, a passed deadline
 * and a cancelled scope.
 */
#include "engine/call_edges.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/regular_file.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using TempDir = test_support::TempTree;
using Clock = std::chrono::steady_clock;

// The naming of one reference as it was before references were named a file at a time, kept
// as the answer the batch must give: the file read again for each reference and its lines
// matched from the first.
std::string one_enclosing_declaration(std::string_view text, uint64_t line) {
  std::string_view current;
  bool found = false;
  std::size_t start = 0;
  // For a line number past the end, the test on `start` stops the loop and the last declaration of
  // the text stands.
  for (uint64_t i = 0; i <= line && start < text.size(); ++i) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view one =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    // As in the batch, "\r" is dropped only before a "\n"; a final line without "\n" keeps it.
    if (end != std::string_view::npos && !one.empty() && one.back() == '\r') one.remove_suffix(1);
    start = next;
    if (std::optional<std::string_view> name = declared_in_line(one)) {
      current = *name;
      found = true;
    }
  }
  return found ? std::string(current) : std::string(MODULE_CALLER);
}

// Builds the expected edge for one reference. A file that cannot be read or is not UTF-8 leaves
// the caller at "<module>", as in the batch.
CallEdge one_reference_edge(const std::string& root, const ReferenceLocation& reference,
                            const std::string& callee) {
  std::string path = uri_to_path(reference.uri);
  std::string caller(MODULE_CALLER);
  if (Result<std::string> text = read_file_bytes(path); text && is_valid_utf8(*text)) {
    caller = one_enclosing_declaration(*text, reference.line);
  }
  return CallEdge{std::move(caller), callee, relative_to_root(root, path), reference.line + 1};
}

// The one edge of `reference`, named by the batch.
CallEdge batch_edge(const std::string& root, const ReferenceLocation& reference,
                    const std::string& callee) {
  Result<std::vector<CallEdge>> edges = call_edges_from_references(root, {reference}, callee);
  // Parentheses cannot occur in a matched name, so "(failed)" differs from any real caller and a
  // failure shows up as a mismatch instead of a read from an empty result.
  if (!edges || edges->size() != 1) return CallEdge{"(failed)", "", "", 0};
  return edges->front();
}

// The batch's caller for the one line `line` of `text`.
std::string batch_caller(std::string_view text, uint64_t line) {
  Result<std::vector<std::string>> callers = enclosing_declarations(text, {line});
  if (!callers || callers->size() != 1) return "(failed)";
  return callers->front();
}

// Each text is checked at one 0-based line. The near misses matter as much as the matches: "const
// f = x => x" lacks parentheses and "save(x): void {" has a return type, so the earlier function
// remains the answer, and control statements are refused as names. The byte escapes are a no-break
// space, an ideographic space and an em space, which the patterns must accept as white space.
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
  for (const auto& c : cases) {
    EXPECT_EQ(batch_caller(c.text, c.line), c.caller) << c.text;
    // The reference version is held to the same table, so the random test below compares against
    // something checked itself.
    EXPECT_EQ(one_enclosing_declaration(c.text, c.line), c.caller) << c.text;
  }
}

TEST(CallEdges, EnclosingDeclarationsOfManyLinesInAnyOrder) {
  const std::string text =
      "use();\nfunction a() {\n  use();\n  if (x) {\nclass K {\n  run() {\n\n"
      "const f = (x) => {\nuse();";
  static const struct {
    uint64_t line;
    const char* caller;
  } cases[] = {
      {5, "run"}, {0, "<module>"}, {8, "f"},        {3, "a"},   {1, "a"},
      {5, "run"}, {99, "f"},       {0, "<module>"}, {6, "run"}, {4, "a"},
  };
  std::vector<uint64_t> lines;
  for (const auto& c : cases) lines.push_back(c.line);
  Result<std::vector<std::string>> callers = enclosing_declarations(text, lines);
  ASSERT_TRUE(callers) << callers.error().text;
  ASSERT_EQ(callers->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*callers)[i], cases[i].caller) << cases[i].line;
  }
}

// "%4a%4A" is 4 * 16 + 10 = 74 twice, which is "JJ", so both cases of hex digit count. "%zz" and
// the cut-off "%4" stay as they are. "c%3A" shows that the slash before a drive letter goes after
// decoding.
TEST(CallEdges, UriToPath) {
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

// "/rx/a.ts" shares characters with "/r" but not a whole component, so it stays whole. A path
// equal to the root gives an empty string, and an empty root has no components and leaves the path
// unchanged.
TEST(CallEdges, RelativeToRoot) {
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
  dir.write("src/bad.ts", "function x() {\n\xff\n");
  // Neither a FIFO nor a folder is read (a FIFO would block the reader until a writer came).
  ASSERT_EQ(::mkfifo(dir.path("src/pipe.ts").c_str(), 0644), 0);
  dir.mkdir("src/folder.ts");
  // A second tree, outside the root, for the edge that must keep its full path.
  TempDir outside;
  std::string elsewhere = outside.write("b.ts", "function there() { callee(); }\n");
  static const struct {
    const char* relative;  // below the root; empty for the file outside
    // Counted from 0, while the line in `edge` is counted from 1.
    uint64_t line;
    CallEdge edge;
  } cases[] = {
      {"src/a.ts", 2, {"caller", "callee", "src/a.ts", 3}},
      {"src/missing.ts", 4, {"<module>", "callee", "src/missing.ts", 5}},
      {"src/bad.ts", 1, {"<module>", "callee", "src/bad.ts", 2}},
      {"src/pipe.ts", 0, {"<module>", "callee", "src/pipe.ts", 1}},
      {"src/folder.ts", 0, {"<module>", "callee", "src/folder.ts", 1}},
  };
  // Collects the references for the single batch at the end, after each has been tried alone.
  std::vector<ReferenceLocation> all;
  for (const auto& c : cases) {
    ReferenceLocation ref{file_uri(dir.path() + "/" + c.relative), c.line, 3};
    all.push_back(ref);
    for (const CallEdge& edge :
         {batch_edge(dir.path(), ref, "callee"), one_reference_edge(dir.path(), ref, "callee")}) {
      EXPECT_EQ(edge.caller, c.edge.caller) << c.relative;
      EXPECT_EQ(edge.callee, c.edge.callee) << c.relative;
      EXPECT_EQ(edge.file, c.edge.file) << c.relative;
      EXPECT_EQ(edge.line, c.edge.line) << c.relative;
    }
  }
  CallEdge outer = batch_edge(dir.path(), {"file://" + elsewhere, 0, 0}, "callee");
  EXPECT_EQ(outer.caller, "there");
  EXPECT_EQ(outer.file, elsewhere);
  EXPECT_EQ(outer.line, 1u);
  // All of them at once, each file read once: the same edges, in the references' order.
  Result<std::vector<CallEdge>> edges = call_edges_from_references(dir.path(), all, "callee");
  ASSERT_TRUE(edges) << edges.error().text;
  ASSERT_EQ(edges->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*edges)[i].caller, cases[i].edge.caller) << cases[i].relative;
    EXPECT_EQ((*edges)[i].file, cases[i].edge.file) << cases[i].relative;
    EXPECT_EQ((*edges)[i].line, cases[i].edge.line) << cases[i].relative;
  }
}

// One random line of a script: declarations of every kind the patterns know, near misses,
// control statements, comments and strings that hold declarations, calls, blank lines.
std::string random_line(std::mt19937& random) {
  // Draws come straight from the generator with "%", without the library's distributions, whose
  // results may differ between implementations; a seed therefore gives the same script everywhere.
  static const char* const names[] = {"alpha", "beta", "gamma", "_delta", "e9", "run", "save"};
  static const char* const indents[] = {"", "  ", "    ", "\t", "\xc2\xa0", "\xe3\x80\x80", " \t "};
  // "{}" marks the place of the name, and a doubled brace stands for a single one.
  static const char* const shapes[] = {
      "function {}(x) {{",
      "export function {} (a, b) {{",
      "export async function {}() {{ use(); }}",
      "async function\xe2\x80\x83{}(x) {{",
      "const {} = (a) => a;",
      "export const {} = async (id) => fetch(id);",
      "let {} = async(x, y) =>",
      "var {} = () => {{",
      "const {} = x => x;",
      "public {}(item) {{",
      "private async {}() {{",
      "protected {}(a, b): void {{",
      "{}(x) {{",
      "async {}() {{",
      "{}(x): number {{",
      "if (x) {{",
      "for (const k of ks) {{",
      "while (y) {{",
      "switch (v) {{",
      "catch (e) {{",
      "} catch (e) {{",
      "// function {}(x) {{",
      "/* function {}() {{ */",
      "function {}(x) {{ // nested",
      "const s = \"function {}() {{\";",
      "`${{function {}() {{",
      "use({});",
      "  {}();",
      "",
      "}}",
      "return {};",
      "function(x) {{",
      "const {} = 3;",
  };
  std::string shape = shapes[random() % std::size(shapes)];
  std::string line = indents[random() % std::size(indents)];
  const char* name = names[random() % std::size(names)];
  // Expands the shape by hand: with the name run, "function {}(x) {{" becomes "function run(x) {".
  // The extra step of `i` skips the second character of each pair.
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape.compare(i, 2, "{}") == 0) {
      line += name;
      ++i;
    } else if (shape.compare(i, 2, "{{") == 0 || shape.compare(i, 2, "}}") == 0) {
      line += shape[i];
      ++i;
    } else {
      line += shape[i];
    }
  }
  return line;
}

// A random script: lines ended by "\n", "\r\n" or a lone "\r", sometimes a last line
// without an end (or with only a "\r"); in one script of five, a byte that is not UTF-8.
std::string random_script(std::mt19937& random, std::size_t lines) {
  bool broken = random() % 5 == 0;
  // Repeated entries set the weights: half "\n", a third "\r\n" and a sixth "\r". A lone "\r" ends
  // no line for the code under test, so two generated lines can count as one.
  static const char* const ends[] = {"\n", "\n", "\n", "\r\n", "\r\n", "\r"};
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += random_line(random);
    // Drawn per line at one in fifty, so a short script marked as broken may still come out as
    // valid UTF-8.
    if (broken && random() % 50 == 0) text += "\xff";
    text += ends[random() % std::size(ends)];
  }
  // One script in four ends in an unfinished line and one in four in a line with only "\r"; the
  // other half stop after a line end.
  std::size_t last = random() % 4;
  if (last == 0) text += random_line(random);
  if (last == 1) text += random_line(random) + "\r";
  return text;
}

// For each of 40 seeds, builds a set of files, draws up to 400 references to them in random order
// and compares every field of the batch's edges with the edge made for that reference alone.
TEST(CallEdges, BatchNamesEveryReferenceAsOneReferenceAtATimeDoes) {
  std::size_t named = 0;  // edges with a caller other than "<module>"
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    TempDir dir;
    TempDir outside;
    std::vector<std::string> paths;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 6; ++i) {
      // A third of the files have at most three lines, so empty and tiny files turn up often; the
      // others have up to 299.
      std::size_t lines = random() % 3 == 0 ? random() % 4 : random() % 300;
      std::string relative = (i % 2 ? "src/" : "") + std::string("f") + std::to_string(i) + ".ts";
      paths.push_back(dir.write(relative, random_script(random, lines)));
      sizes.push_back(lines);
    }
    paths.push_back(outside.write("out.ts", random_script(random, 50)));
    sizes.push_back(50);
    paths.push_back(dir.path("missing.ts"));
    // Nothing is there to measure; the size only bounds the line numbers drawn below.
    sizes.push_back(5);
    dir.mkdir("folder.ts");
    paths.push_back(dir.path("folder.ts"));
    sizes.push_back(5);
    // Another spelling of the first file: percent escapes, white space around the URI.
    std::string first = file_uri(paths[0]);
    // Replaces the last three characters, ".ts", by an escaped form: "%2e" is 2 * 16 + 14 = 46, a
    // dot, and "%74" is 7 * 16 + 4 = 116, a "t". Both spellings decode to one path, so the batch
    // must group them together.
    std::string escaped = "  " + first.substr(0, first.size() - 3) + "%2e%74s\n";

    std::vector<ReferenceLocation> references;
    std::size_t count = 1 + random() % 400;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t file = random() % paths.size();
      // Reaches up to two past the generated line count, so some references lie beyond the end of
      // their file.
      uint64_t line = random() % (sizes[file] + 3);
      // At the top of the range the line number no longer bounds the walk; only the end of the
      // text can stop it.
      if (random() % 50 == 0) line = UINT64_MAX - random() % 2;
      // Only the first file has a second spelling, used for about one in ten of its references.
      std::string uri = random() % 10 == 0 && file == 0 ? escaped : file_uri(paths[file]);
      references.push_back({uri, line, random() % 9});
    }
    Result<std::vector<CallEdge>> edges = call_edges_from_references(dir.path(), references, "cal");
    ASSERT_TRUE(edges) << edges.error().text;
    ASSERT_EQ(edges->size(), references.size()) << "seed " << seed;
    for (std::size_t i = 0; i < references.size(); ++i) {
      CallEdge expected = one_reference_edge(dir.path(), references[i], "cal");
      const CallEdge& edge = (*edges)[i];
      EXPECT_EQ(edge.caller, expected.caller) << "seed " << seed << " reference " << i;
      EXPECT_EQ(edge.callee, expected.callee) << "seed " << seed << " reference " << i;
      EXPECT_EQ(edge.file, expected.file) << "seed " << seed << " reference " << i;
      EXPECT_EQ(edge.line, expected.line) << "seed " << seed << " reference " << i;
      // Neither side sets `level`, so this holds both to the same default.
      EXPECT_EQ(edge.level, expected.level) << "seed " << seed << " reference " << i;
      named += expected.caller != MODULE_CALLER;
    }
  }
  // Guards against an empty success: if nearly every caller were "<module>", the comparisons would
  // pass without testing names. About 200 references per seed make some 8000 edges in all.
  EXPECT_GT(named, 2000u);
}

TEST(CallEdges, BatchFailsPastItsDeadline) {
  TempDir dir;
  std::string text = "function a() {}\nuse();\n";
  std::string path = dir.write("a.ts", text);
  // Already in the past, so the first look at the clock fails and the test needs no waiting.
  Clock::time_point passed = Clock::now() - std::chrono::seconds(1);
  Result<std::vector<CallEdge>> edges =
      call_edges_from_references(dir.path(), {{file_uri(path), 1, 0}}, "use", passed);
  ASSERT_FALSE(edges);
  EXPECT_EQ(edges.error().text, EDGE_TIMEOUT_TEXT);
  EXPECT_EQ(edges.error().kind, ErrorKind::server_timeout);
  // Also when no file is there to read (each file is a look at the clock).
  Result<std::vector<CallEdge>> unread = call_edges_from_references(
      dir.path(), {{file_uri(dir.path("missing.ts")), 1, 0}}, "use", passed);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text, EDGE_TIMEOUT_TEXT);
  Result<std::vector<std::string>> callers = enclosing_declarations(text, {1}, passed);
  ASSERT_FALSE(callers);
  EXPECT_EQ(callers.error().text, EDGE_TIMEOUT_TEXT);
  EXPECT_EQ(callers.error().kind, ErrorKind::server_timeout);
  // A deadline still ahead names the callers.
  Result<std::vector<CallEdge>> in_time = call_edges_from_references(
      dir.path(), {{file_uri(path), 1, 0}}, "use", Clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(in_time) << in_time.error().text;
  EXPECT_EQ(in_time->front().caller, "a");
}

TEST(CallEdges, BatchStopsWhenCancelled) {
  TempDir dir;
  std::string path = dir.write("a.ts", "function a() {}\nuse();\n");
  // Set before the scope is entered, so the first check inside the batch already sees it.
  std::atomic<bool> cancelled{true};
  CancelScope scope(cancelled);
  Result<std::vector<CallEdge>> edges =
      call_edges_from_references(dir.path(), {{file_uri(path), 1, 0}}, "use");
  ASSERT_FALSE(edges);
  EXPECT_EQ(edges.error().text, CANCELLED_TEXT);
  Result<std::vector<std::string>> callers = enclosing_declarations("use();\n", {0});
  ASSERT_FALSE(callers);
  EXPECT_EQ(callers.error().text, CANCELLED_TEXT);
}

}  // namespace
}  // namespace engine
