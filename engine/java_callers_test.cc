// The Java callers through the real analysis process (java/), over the engine call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/call_graph.h"
#include "engine/engine.h"
#include "engine/language_server.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

const std::string FIXTURES = VORN_SOURCE_DIR "/tests/fixtures";
const char INSTALL_HINT[] = "java must be on PATH and java/ built (make installs openjdk-17-jdk-headless)";

std::string graph_text(const Result<CallGraph>& graph) {
  if (!graph) return "error " + graph.error().text;
  std::string out = "symbol=" + graph->symbol + " depth=" + std::to_string(graph->depth) +
                    " provider=" + graph->provider +
                    " truncated=" + (graph->truncated ? "true" : "false") + " unresolved=" +
                    (graph->unresolved ? std::to_string(*graph->unresolved) : "none") + "\n";
  for (const CallEdge& e : graph->calls) {
    out += e.caller + " " + e.callee + " " + e.file + ":" + std::to_string(e.line) + "\n";
  }
  return out;
}

TEST(JavaCallers, TheCompilerNamesTheCallerOfEveryCallSite) {
  test_support::TempTree dir;
  std::filesystem::copy(FIXTURES + "/java_callers", dir.path(),
                        std::filesystem::copy_options::recursive);
  const struct {
    const char* query;
    uint64_t depth;
    const char* expected;
  } cases[] = {
      // Both overloads of the type the best symbol is in; a lambda's call belongs to the
      // method around it, a method reference is a call.
      {"Widget.draw", 1,
       "symbol=Widget.draw depth=1 provider=java.compiler.callhierarchy.v1 truncated=false "
       "unresolved=1\n"
       "draw Widget.draw src/app/Widget.java:24\n"
       "paint Widget.draw src/app/Widget.java:30\n"
       "paint Widget.draw src/app/Widget.java:31\n"
       "paint Widget.draw src/app/Widget.java:38\n"},
      // An interface's method is called through the interface; the call into the missing
      // dependency is counted, not guessed.
      {"Shape.draw", 1,
       "symbol=Shape.draw depth=1 provider=java.compiler.callhierarchy.v1 truncated=true "
       "unresolved=1\n"
       "use Shape.draw src/app/User.java:9\n"},
      // A static import; a field initialiser is "<module>".
      {"make", 1,
       "symbol=make depth=1 provider=java.compiler.callhierarchy.v1 truncated=true "
       "unresolved=0\n"
       "<module> make src/app/Widget.java:7\n"
       "use make src/app/User.java:10\n"},
      // An anonymous class's call belongs to its own method.
      {"helper", 1,
       "symbol=helper depth=1 provider=java.compiler.callhierarchy.v1 truncated=true "
       "unresolved=0\n"
       "draw helper src/app/Widget.java:20\n"
       "run helper src/app/Widget.java:35\n"},
      // Constructors: "new", "this()" and a constructor reference, named by their class.
      {"Widget", 1,
       "symbol=Widget depth=1 provider=java.compiler.callhierarchy.v1 truncated=false "
       "unresolved=0\n"
       "Widget Widget src/app/Widget.java:12\n"
       "paint Widget src/app/Widget.java:32\n"
       "paint Widget src/app/Widget.java:38\n"
       "top Widget src/app/User.java:15\n"},
      // Two levels.
      {"Shape.draw", 2,
       "symbol=Shape.draw depth=2 provider=java.compiler.callhierarchy.v1 truncated=false "
       "unresolved=1\n"
       "top use src/app/User.java:15\n"
       "use Shape.draw src/app/User.java:9\n"},
      {"nothingLikeThis", 1,
       "symbol=nothingLikeThis depth=1 provider=java.compiler.callhierarchy.v1 truncated=false "
       "unresolved=0\n"},
  };
  for (const auto& c : cases) {
    Result<CallGraph> graph =
        call_graph(dir.path(), "java", c.query, c.depth, CallGraphMode::call_hierarchy);
    ASSERT_TRUE(graph) << graph.error().text << "\n" << INSTALL_HINT;
    EXPECT_EQ(graph_text(graph), c.expected) << c.query << " " << c.depth;
  }
}

TEST(JavaCallers, AnswersOnlyInCallHierarchyMode) {
  EXPECT_TRUE(finds_callers("java", CallGraphMode::call_hierarchy));
  EXPECT_FALSE(finds_callers("java", CallGraphMode::textual));
  EXPECT_TRUE(finds_callers("typescript", CallGraphMode::textual));
  EXPECT_FALSE(finds_callers("cobol", CallGraphMode::call_hierarchy));
}

TEST(JavaCallers, ArgumentsNameTheBuildAndTheMemoryBound) {
  EXPECT_EQ(server_argument("-cp={server_files}/java"), "-cp=" VORN_BINARY_DIR "/servers/java");
  EXPECT_EQ(server_argument("-Xmx{memory_mib}m"), "-Xmx" + std::to_string(server_memory_mib()) + "m");
  EXPECT_EQ(server_argument("{memory"), "{memory");
  EXPECT_GE(server_memory_mib(), 256u);
  EXPECT_LE(server_memory_mib(), 2048u);
}

}  // namespace
}  // namespace engine
