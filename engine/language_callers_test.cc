// The call-hierarchy mode through each language's own server: pyright-langserver for
// Python, clangd for C and C++, on small fixture projects; and the choices made before a
// server is asked (which server, which language, import renamings).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/call_graph.h"
#include "engine/kept_index.h"
#include "engine/language_server.h"
#include "engine/name_position.h"
#include "engine/warm_servers.h"
#include "tests/processes.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using TempDir = test_support::TempTree;

const std::string FIXTURES = VORN_SOURCE_DIR "/tests/fixtures";
const char INSTALL_HINT[] =
    "pyright-langserver (npm ci in the source folder) and clangd (Debian's clangd) must be on "
    "PATH: make deps installs both";

// Every process this test starts inherits the marker, so leftovers can be found in /proc.
const std::string& process_marker() {
  static const std::string marker = test_support::mark_started_processes("VORN_TEST_LANGUAGE_MARKER", "language_callers_test");
  return marker;
}

// SIGKILL takes effect asynchronously: wait, generously, for the killed processes to go.
bool no_server_left() {
  stop_warm_servers();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!test_support::processes_with_environment(process_marker()).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string graph_text(const Result<CallGraph>& graph) {
  if (!graph) return "error " + graph.error().text;
  std::string out = "symbol=" + graph->symbol + " provider=" + graph->provider +
                    " truncated=" + (graph->truncated ? "true" : "false") + "\n";
  for (const CallEdge& e : graph->calls) {
    out += e.caller + " " + e.callee + " " + e.file + ":" + std::to_string(e.line) + "\n";
  }
  return out;
}

void copy_fixture(const std::string& name, const TempDir& dir) {
  std::filesystem::copy(FIXTURES + "/" + name, dir.path(),
                        std::filesystem::copy_options::recursive);
}

struct HierarchyCase {
  const char* language;
  const char* query;
  uint64_t depth;
  const char* expected;
};

void expect_hierarchy(const std::string& root, const HierarchyCase& c) {
  Result<CallGraph> graph =
      call_graph(root, c.language, c.query, c.depth, CallGraphMode::call_hierarchy);
  ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
  EXPECT_EQ(graph_text(graph), c.expected) << c.language << " " << c.query << " " << c.depth;
}

TEST(LanguageCallers, RealPyrightNamesTheCallerOfEveryCallSite) {
  process_marker();
  TempDir dir;
  copy_fixture("py_hierarchy", dir);
  const HierarchyCase cases[] = {
      // Called by a function of its module and, renamed on import ("rounded as r"), by a
      // method; their callers: a method through a module alias ("p.with_tax") and through
      // self, and the top level of a file.
      {"python", "rounded", 1,
       "symbol=rounded provider=python.lsp.callhierarchy.v1 truncated=true\n"
       "total rounded shop/cart.py:10\n"
       "with_tax rounded shop/prices.py:6\n"},
      {"python", "rounded", 2,
       "symbol=rounded provider=python.lsp.callhierarchy.v1 truncated=true\n"
       "<module> with_tax main.py:10\n"
       "total rounded shop/cart.py:10\n"
       "total_with_tax total shop/cart.py:13\n"
       "total_with_tax with_tax shop/cart.py:14\n"
       "with_tax rounded shop/prices.py:6\n"},
      // A function called only under the name an import gives it ("checkout as pay").
      {"python", "checkout", 2,
       "symbol=checkout provider=python.lsp.callhierarchy.v1 truncated=false\n"
       "<module> run main.py:11\n"
       "run checkout main.py:7\n"},
      // A method called through self, and through a typed parameter.
      {"python", "total", 2,
       "symbol=total provider=python.lsp.callhierarchy.v1 truncated=true\n"
       "checkout total_with_tax shop/cart.py:18\n"
       "total_with_tax total shop/cart.py:13\n"},
  };
  for (const HierarchyCase& c : cases) expect_hierarchy(dir.path(), c);
  EXPECT_TRUE(no_server_left());
}

// The fixture's compilation database, its folder being `root` (clangd reads "directory"
// as given).
void write_compile_commands(const TempDir& dir) {
  std::string entries;
  const struct {
    const char* file;
    const char* flags;
  } files[] = {
      {"src/geometry.c", R"("cc", "-Iinclude")"},
      {"src/report.c", R"("cc", "-Iinclude", "-DWITH_AREA")"},
      {"src/main.c", R"("cc", "-Iinclude")"},
      {"src/shapes.cpp", R"("c++", "-std=c++17", "-Iinclude")"},
  };
  for (const auto& f : files) {
    if (!entries.empty()) entries += ",\n";
    entries += std::string("  {\"directory\": \"") + dir.path() + "\", \"file\": \"" + f.file +
               "\", \"arguments\": [" + f.flags + ", \"-c\", \"" + f.file + "\"]}";
  }
  dir.write("compile_commands.json", "[\n" + entries + "\n]\n");
}

TEST(LanguageCallers, RealClangdNamesTheCallerOfEveryCallSite) {
  process_marker();
  TempDir dir;
  copy_fixture("c_hierarchy", dir);
  write_compile_commands(dir);
  // clangd knows the calls of the documents the session opens, those that mention the
  // query: here every caller's caller is in one of them.
  const HierarchyCase cases[] = {
      // Declared in a header, defined in one file and called from two others; one caller is
      // compiled only with the database's -DWITH_AREA.
      {"c", "area", 1,
       "symbol=area provider=cpp.lsp.callhierarchy.v1 truncated=true\n"
       "main area src/main.c:7\n"
       "report area src/report.c:10\n"
       "report_area area src/report.c:5\n"},
      {"c", "area", 2,
       "symbol=area provider=cpp.lsp.callhierarchy.v1 truncated=false\n"
       "main report src/main.c:6\n"
       "main area src/main.c:7\n"
       "report area src/report.c:10\n"
       "report_area area src/report.c:5\n"},
      // A static helper, called twice on one line, and its caller's caller.
      {"c", "twice", 2,
       "symbol=twice provider=cpp.lsp.callhierarchy.v1 truncated=false\n"
       "fence perimeter src/geometry.c:16\n"
       "fence twice src/geometry.c:17\n"
       "perimeter twice src/geometry.c:12\n"},
      // A C++ method declared in a header: called by another method and by a function.
      {"cpp", "surface", 2,
       "symbol=surface provider=cpp.lsp.callhierarchy.v1 truncated=false\n"
       "describe scaled src/shapes.cpp:13\n"
       "describe surface src/shapes.cpp:14\n"
       "scaled surface src/shapes.cpp:7\n"},
  };
  for (const HierarchyCase& c : cases) expect_hierarchy(dir.path(), c);
  EXPECT_TRUE(no_server_left());
}

TEST(LanguageCallers, RealClangdWithoutACompilationDatabaseUsesItsDefaultFlags) {
  // Without -Iinclude and -DWITH_AREA: the calls within the file are found, and report.c's
  // code under WITH_AREA is not compiled.
  process_marker();
  TempDir dir;
  copy_fixture("c_hierarchy", dir);
  expect_hierarchy(dir.path(),
                   {"c", "twice", 2,
                    "symbol=twice provider=cpp.lsp.callhierarchy.v1 truncated=false\n"
                    "fence perimeter src/geometry.c:16\n"
                    "fence twice src/geometry.c:17\n"
                    "perimeter twice src/geometry.c:12\n"});
  expect_hierarchy(dir.path(),
                   {"c", "report_area", 1,
                    "symbol=report_area provider=cpp.lsp.callhierarchy.v1 truncated=false\n"});
  EXPECT_TRUE(no_server_left());
}

TEST(LanguageCallers, EachRequestLanguageFindsItsServer) {
  const struct {
    const char* language;
    CallGraphMode mode;
    const char* program;  // null: none
  } cases[] = {
      {"typescript", CallGraphMode::textual, "typescript-language-server"},
      {"javascript", CallGraphMode::textual, nullptr},
      {"python", CallGraphMode::textual, nullptr},
      {"cpp", CallGraphMode::textual, nullptr},
      {"typescript", CallGraphMode::call_hierarchy, "typescript-language-server"},
      {"javascript", CallGraphMode::call_hierarchy, "typescript-language-server"},
      {"python", CallGraphMode::call_hierarchy, "pyright-langserver"},
      {"c", CallGraphMode::call_hierarchy, "clangd"},
      {"cpp", CallGraphMode::call_hierarchy, "clangd"},
      {"c++", CallGraphMode::call_hierarchy, nullptr},
      {"Python", CallGraphMode::call_hierarchy, nullptr},
      {"java", CallGraphMode::call_hierarchy, "java"},
      {"java", CallGraphMode::textual, nullptr},
  };
  for (const auto& c : cases) {
    const LanguageServer* server = find_language_server(c.language, c.mode);
    if (!c.program) {
      EXPECT_EQ(server, nullptr) << c.language;
      EXPECT_EQ(language_server_name(c.language, c.mode), std::nullopt) << c.language;
      continue;
    }
    ASSERT_NE(server, nullptr) << c.language;
    EXPECT_EQ(server->program, c.program) << c.language;
    EXPECT_EQ(language_server_name(c.language, c.mode), server->display_name) << c.language;
  }
  // Every call-hierarchy language has a server, and every server's languages are listed.
  std::size_t named = 0;
  for (std::string_view language : hierarchy_languages()) {
    EXPECT_NE(find_language_server(language, CallGraphMode::call_hierarchy), nullptr) << language;
  }
  for (const LanguageServer& server : language_servers()) named += server.request_languages.size();
  EXPECT_EQ(named, hierarchy_languages().size());
}

TEST(LanguageCallers, DetectQueryLanguageCountsTheFilesThatMentionIt) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* query;
    const char* language;
  } cases[] = {
      {"most files", {{"a.py", "go()"}, {"b.py", "go()"}, {"c.ts", "go()"}}, "go", "python"},
      {"equal counts: the earlier language",
       {{"a.py", "go()"}, {"c.js", "go()"}},
       "go",
       "javascript"},
      {"typescript before javascript", {{"a.ts", "go"}, {"b.js", "go"}}, "go", "typescript"},
      {"only files that mention it", {{"a.py", "go"}, {"b.c", "x"}, {"c.c", "y"}}, "go", "python"},
      {"letter case as the session's", {{"a.c", "GO()"}, {"b.py", "x"}}, " go ", "c"},
      {"a header counts for C and C++",
       {{"a.h", "go"}, {"b.cpp", "go"}, {"c.c", "x"}},
       "go",
       "cpp"},
      {"headers alone: C", {{"a.h", "go"}, {"b.hpp", "x"}}, "go", "c"},
      {"dependency folders are not opened",
       {{"node_modules/m/a.js", "go"}, {"node_modules/m/b.js", "go"}, {"a.py", "go"}},
       "go",
       "python"},
      {"no file mentions it: the first language with a file",
       {{"a.c", "x"}, {"b.py", "y"}},
       "go",
       "python"},
      {"no file of any language", {{"Main.java", "go"}}, "go", "java"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    EXPECT_EQ(detect_query_language(dir.path(), c.query), c.language) << c.name;
  }
  EXPECT_EQ(detect_query_language("/no/such/folder", "go"), "java");
}

TEST(LanguageCallers, QueryLanguageOfAKeptRootFollowsItsChanges) {
  TempDir dir;
  dir.write("a.ts", "go");
  dir.write("b.ts", "go");
  ASSERT_TRUE(kept_lookup_symbol(dir.path(), "go").has_value());  // the lookups keep it
  ASSERT_TRUE(kept_generation(dir.path()).has_value());
  EXPECT_EQ(detect_query_language(dir.path(), "go"), "typescript");
  EXPECT_EQ(detect_query_language(dir.path(), "go"), "typescript");
  for (const char* name : {"p.py", "q.py", "deep/r.py"}) dir.write(name, "go()");
  EXPECT_EQ(detect_query_language(dir.path(), "go"), "python");
  drop_kept_indexes();
}

TEST(LanguageCallers, TheTextualModeStillDetectsOnlyTypeScript) {
  TempDir dir;
  dir.write("a.py", "go");
  dir.write("b.c", "go");
  EXPECT_EQ(detect_tree_language(dir.path()), "java");
  dir.write("c/d.js", "");
  EXPECT_EQ(detect_tree_language(dir.path()), "typescript");
}

TEST(LanguageCallers, RenamedImportPosition) {
  TempDir dir;
  std::string path = dir.write("m.py",
                               "from a import helper as h, other\n"
                               "from a import helper\n"
                               "from a import helper  as\th2\n"
                               "x = helper as_y\n"
                               "from é import hé as hà\n"
                               "from a import helper as\n");
  using Position = std::optional<std::pair<uint64_t, uint64_t>>;
  const struct {
    uint64_t line, character;
    Position expected;
  } cases[] = {
      {0, 14, Position({0, 24})},  // "helper as h"
      {0, 15, Position({0, 24})},  // inside the name: the rest of it is skipped
      {1, 14, std::nullopt},       // no renaming
      {2, 14, Position({2, 25})},  // any blanks around the word
      {3, 4, std::nullopt},        // "as_y" is another name
      {4, 14, Position({4, 20})},  // UTF-16 columns
      {5, 14, std::nullopt},       // no local name
      {9, 0, std::nullopt},        // past the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(renamed_as_position(path, c.line, c.character, "as"), c.expected)
        << c.line << ":" << c.character;
  }
  EXPECT_EQ(renamed_as_position(dir.path("missing.py"), 0, 14, "as"), std::nullopt);
  EXPECT_EQ(renamed_as_position(path, 0, 14, ""), std::nullopt);
}

}  // namespace
}  // namespace engine
