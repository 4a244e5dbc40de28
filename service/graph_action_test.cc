/*
 * Tests the graph.calls action from payload to encoded answer: how mode and language are chosen,
 * which failures become which error codes, and when a cached graph is answered at once. Most cases
 * build a temporary project, send a payload through the dispatcher with answer_of() and compare
 * the whole answer as a string. Server failures are staged by changing PATH, either to a folder
 * with a scripted fake server or to an empty one. Where a project has no file for the chosen
 * server, the engine answers without starting one, and the provider name shows which way was
 * taken.
 */
#include "service/graph_action.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>

#include "json/json_writer.h"
#include "service/dispatcher.h"
#include "service/request.h"
#include "service/state.h"
#include "tests/temp_tree.h"

namespace adapter {
namespace {

// The macro is a string literal that the compiler joins with the next one, so the build has to
// define it as the folder that holds fake_lsp.
const std::string FAKE_LSP = VORN_BINARY_DIR "/fake_lsp";

using TempDir = test_support::TempTree;

// The payload is stored as raw JSON text, as the decoder would leave it, because the handlers read
// their members from that text. The other fields are fixed values that answer_of() drops from the
// answer.
RequestEnvelope graph_request(json::Value payload) {
  RequestEnvelope request;
  request.version = "v0";
  request.request_id = "r1";
  request.trace_id = "t1";
  request.source = "test";
  request.target = "vorn";
  request.action = "graph.calls";
  request.payload = json::raw_value(payload);
  return request;
}

// The "data" or "error" member of the encoded answer, as compact JSON.
std::string answer_of(const json::Value& payload) {
  // The dispatcher checks the warmup before it runs graph.calls, so the gate has to be open before
  // the request is sent.
  adapter_state().set_warmed_up();
  // Encoding and reading back checks what a client would receive. Dumping the parsed value also
  // sorts the keys, which is why the errors expected here run code, details, message, node,
  // retryable and not in the order the envelope writes them.
  json::Value line =
      json::read_json(encode_envelope(dispatch_action(graph_request(payload)))).value;
  if (line["status"] == "ok") return "ok " + line["data"].dump();
  return "error " + line["error"].dump();
}

// Runs `body` with PATH naming only a folder whose typescript-language-server is fake_lsp
// playing `script`. A fake that hangs instead of ending in order is killed after 300 ms.
template <class Body>
void with_fake_server(const std::string& script, Body body) {
  // With this folder as the whole PATH, a real language server installed on the machine cannot be
  // started in place of the fake.
  TempDir bin;
  std::filesystem::create_symlink(FAKE_LSP, bin.path() + "/typescript-language-server");
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  ::setenv("FAKE_LSP_SCRIPT", script.c_str(), 1);
  ::setenv("VORN_LSP_SHUTDOWN_MS", "300", 1);
  // The server is looked up while the body runs, so requests have to be sent inside it. A failed
  // ASSERT in the body merely returns from it, and PATH is still put back afterwards.
  body();
  ::setenv("PATH", old_path.c_str(), 1);
}

// A language named in the payload wins over the tree, even one that no server handles, such as
// rust. It is trimmed, the no-break space C2 A0 included, and lowered in ASCII only, so the two
// bytes of É stay while the L after it becomes l. A blank name counts as absent.
TEST(GraphAction, DetectLanguage) {
  // This tree must still count as Java: A.TS does not match because the extension is compared by
  // letter case, and .ts is a name with nothing before the extension.
  TempDir java;
  java.write("src/Main.java", "class Main {}");
  java.write("src/A.TS", "");
  java.write("src/.ts", "");
  // A single script file two folders down is enough to make the tree "typescript".
  TempDir script;
  script.write("deep/down/x.tsx", "");
  static const struct {
    const char* language;  // null: no "language" member
    int root;              // 0 java tree, 1 script tree, 2 missing root
    const char* detected;
  } cases[] = {
      {nullptr, 0, "java"}, {nullptr, 1, "typescript"},
      {nullptr, 2, "java"}, {" \tTypeScript\xc2\xa0", 0, "typescript"},
      {"RUST", 1, "rust"},  {"   ", 1, "typescript"},
      {"", 0, "java"},      {"\xc3\x89L", 0, "\xc3\x89l"},
  };
  for (const auto& c : cases) {
    json::Value payload = json::Value::object();
    if (c.language) payload["language"] = c.language;
    // A root that does not exist is not an error here: it gives "java", like a tree without script
    // files.
    std::string root = c.root == 0   ? java.path()
                       : c.root == 1 ? script.path()
                                     : java.path() + "/missing";
    EXPECT_EQ(detect_language(json::write_compact(payload), root), c.detected)
        << (c.language ? c.language : "(none)") << " " << c.root;
  }
  // A language that is not a string is treated as absent, so the tree decides.
  EXPECT_EQ(detect_language(R"({"language":5})", java.path()), "java");
}

// A depth that is not an unsigned integer falls back to 1, be it negative, a fraction or a string,
// while 0 and the largest 64-bit value are kept. In this placeholder answer the symbol keeps its
// blanks, since the handler echoes the payload's text unchanged.
TEST(GraphAction, NonTypeScriptAnswerAndDepthRule) {
  TempDir java;
  java.write("Main.java", "class Main {}");
  static const struct {
    const char* depth;  // JSON text; null for none
    const char* shown;
  } cases[] = {{nullptr, "1"},
               {"0", "0"},
               {"7", "7"},
               {"-1", "1"},
               {"1.5", "1"},
               {"\"2\"", "1"},
               {"18446744073709551615", "18446744073709551615"}};
  for (const auto& c : cases) {
    json::Value payload = {{"path", java.path()}, {"symbol", " main "}};
    // Parsing the text gives the payload a real JSON number or string, so 2 in quotes arrives as a
    // string and is refused as a depth.
    if (c.depth) payload["depth"] = json::read_json(c.depth).value;
    EXPECT_EQ(answer_of(payload), std::string("ok {\"calls\":[],\"depth\":") + c.shown +
                                      ",\"language\":\"java\",\"provider\":\"vorn.graph.calls.v0\","
                                      "\"symbol\":\" main \",\"truncated\":false}")
        << (c.depth ? c.depth : "(none)");
  }
  // No server answers Go in the textual mode, so the result is the empty graph under the lowered
  // name, not an error.
  EXPECT_EQ(
      answer_of({{"path", java.path()}, {"symbol", "x"}, {"language", "Go"}}),
      R"(ok {"calls":[],"depth":1,"language":"go","provider":"vorn.graph.calls.v0","symbol":"x","truncated":false})");
}

// The named language leads to the engine although the tree is Java. Its answer differs from the
// placeholder: another provider, no language member, and the symbol trimmed from " x " to "x".
TEST(GraphAction, TypeScriptGoesToTheEngine) {
  // Named TypeScript, but without a script file: the engine answers without a server.
  TempDir java;
  java.write("Main.java", "class Main {}");
  EXPECT_EQ(
      answer_of(
          {{"path", java.path()}, {"symbol", " x "}, {"depth", 2}, {"language", " TYPESCRIPT "}}),
      R"(ok {"calls":[],"depth":2,"provider":"ts.lsp.calls.v1","symbol":"x","truncated":true})");
}

// A graph cached for a kept root that is up to date is answered where the line is read, as
// the blocking pool would answer it; any other is handed on.
TEST(GraphAction, ACachedGraphOfAnUpToDateKeptRootIsAnsweredAtOnce) {
  // cached_graph_calls() gives up while the warmup gate is closed, and then the last step but one
  // could not succeed.
  adapter_state().set_warmed_up();
  TempDir tree;
  tree.write("Main.java", "class Main {}\n");
  // The language is named so that the fast path need not know the tree's language, and with no
  // script file in the tree the graph is computed without a server.
  std::string line = R"({"version":"v0","request_id":"r","trace_id":"t","source":"s","target":"t",)"
                     R"("action":"graph.calls","payload":{"path":")" +
                     tree.path() + R"(","symbol":"x","language":"typescript"}})";
  // answer_or_defer() returns either the finished answer as text or the decoded request for
  // someone else to answer. The second form is what "handed on" means here.
  auto handed_on = [](const std::variant<std::string, RequestEnvelope>& decided) {
    return std::holds_alternative<RequestEnvelope>(decided);
  };
  EXPECT_TRUE(handed_on(answer_or_defer(line))) << "not kept, not cached";
  // The lookup builds an index that stays kept for this root, which the fast path requires. It
  // computes no call graph, so the next request is still handed on.
  ASSERT_TRUE(engine::lookup_symbol(tree.path(), "Main"));  // keeps the root
  auto first = answer_or_defer(line);
  ASSERT_TRUE(handed_on(first)) << "kept, not cached";
  // Answering the deferred request in full fills the graph cache. The ASSERT above is needed
  // because std::get throws when the variant holds the text.
  std::string computed = answer_request(std::get<RequestEnvelope>(std::move(first)));
  auto second = answer_or_defer(line);
  ASSERT_FALSE(handed_on(second));
  // The fast path must give the same bytes as the full one, so a client cannot tell which of them
  // answered.
  EXPECT_EQ(std::get<std::string>(second), computed);
  // A new file makes the kept index out of date, so the cached graph may not be used, even though
  // this file has nothing to do with the symbol.
  tree.write("Other.java", "class Other {}\n");
  EXPECT_TRUE(handed_on(answer_or_defer(line))) << "the tree changed";
}

// An absent symbol, a number and a list get the same answer, because the payload reader yields a
// string or nothing. The symbol is checked before mode and language, so the empty tree plays no
// part.
TEST(GraphAction, MissingSymbol) {
  TempDir java;
  for (json::Value symbol : {json::Value(), json::Value(3), json::Value::array()}) {
    json::Value payload = {{"path", java.path()}};
    if (!symbol.is_null()) payload["symbol"] = symbol;
    EXPECT_EQ(
        answer_of(payload),
        R"(error {"code":"COMMON_BAD_REQUEST","details":{},"message":"missing payload.symbol","node":"Adapter","retryable":false})")
        << symbol.dump();
  }
}

// A mode that is not a string counts as absent, and a list holding "call_hierarchy" is not
// unwrapped. A string has to match exactly: unlike the language, it is neither trimmed nor
// lowered, so " textual" is a bad request.
TEST(GraphAction, ModeSelectsTheAnswer) {
  // Without a script file the engine answers at once, so the provider shows the mode taken.
  TempDir java;
  java.write("Main.java", "class Main {}");
  // Both modes answer with an empty list here, but they differ in provider and in truncated, which
  // is true for the textual mode and false for the call hierarchy.
  const std::string TEXTUAL =
      R"(ok {"calls":[],"depth":2,"provider":"ts.lsp.calls.v1","symbol":"x","truncated":true})";
  const std::string BAD_MODE =
      R"(error {"code":"COMMON_BAD_REQUEST","details":{},"message":"unsupported payload.mode: expected \"textual\" or \"call_hierarchy\"","node":"Adapter","retryable":false})";
  const struct {
    const char* name;
    json::Value mode;  // null: absent
    std::string expected;
  } cases[] = {
      {"absent", nullptr, TEXTUAL},
      {"textual", "textual", TEXTUAL},
      {"not a string", 7, TEXTUAL},
      {"a list", json::Value::array({"call_hierarchy"}), TEXTUAL},
      {"call_hierarchy", "call_hierarchy",
       R"(ok {"calls":[],"depth":2,"provider":"ts.lsp.callhierarchy.v1","symbol":"x","truncated":false})"},
      {"another word", "semantic", BAD_MODE},
      {"letter case", "Call_Hierarchy", BAD_MODE},
      {"blanks", " textual", BAD_MODE},
  };
  for (const auto& c : cases) {
    json::Value payload = {
        {"path", java.path()}, {"symbol", " x "}, {"depth", 2}, {"language", "typescript"}};
    // A null in the table means the member is left out, so the first case sends no mode at all.
    if (!c.mode.is_null()) payload["mode"] = c.mode;
    EXPECT_EQ(answer_of(payload), c.expected) << c.name;
  }
  // Java answers through the compiler in call-hierarchy mode only; the textual mode keeps
  // its placeholder.
  EXPECT_EQ(
      answer_of({{"path", java.path()}, {"symbol", "x"}, {"mode", "call_hierarchy"}}),
      R"(ok {"calls":[],"depth":1,"provider":"java.compiler.callhierarchy.v1","symbol":"x","truncated":false,"unresolved":0})");
  // The tree gives "java" in both requests. No server is named for it in the textual mode, so the
  // handler returns its own placeholder with the language in it and never asks the engine.
  EXPECT_EQ(
      answer_of({{"path", java.path()}, {"symbol", "x"}, {"mode", "textual"}}),
      R"(ok {"calls":[],"depth":1,"language":"java","provider":"vorn.graph.calls.v0","symbol":"x","truncated":false})");
}

// The fake answers the first message with empty capabilities, so the server is running but offers
// no call hierarchy. The code is the same as for a server that did not start, and the message
// tells the two apart.
TEST(GraphAction, ServerWithoutCallHierarchyIsUnavailable) {
  TempDir project;
  project.write("a.ts", "export const a = 1;\n");
  with_fake_server("read\nsend {\"id\":1,\"result\":{\"capabilities\":{}}}\nread\nhang", [&] {
    EXPECT_EQ(
        answer_of({{"path", project.path()}, {"symbol", "a"}, {"mode", "call_hierarchy"}}),
        R"(error {"code":"VORN_LSP_UNAVAILABLE","details":{"language":"typescript","project_root":")" +
            project.path() +
            R"(","symbol":"a"},"message":"typescript language server does not support call hierarchy","node":"Analyze","retryable":true})");
  });
}

// One failure is reported in two ways. In the call-hierarchy mode the handler adds what failed,
// without the leading code word, while in the textual mode the same early exit is answered as a
// timeout.
TEST(GraphAction, ServerThatCannotStartIsUnavailableInCallHierarchyMode) {
  // The first error needs the delimiter x around its raw string, because its text contains a
  // closing parenthesis followed by a quote, which would end a plain one.
  const struct {
    const char* mode;
    std::string error;  // with ROOT in place of the project root
  } cases[] = {
      {"call_hierarchy",
       R"x({"code":"VORN_LSP_UNAVAILABLE","details":{"language":"typescript","project_root":"ROOT","symbol":"a"},"message":"typescript language server unavailable: typescript-language-server ended before it answered \"initialize\": it exited with status 127 (install it as the README's set-up says: `make deps` puts it in node_modules/.bin)","node":"Analyze","retryable":true})x"},
      // The textual mode answers as it always has.
      {"textual",
       R"({"code":"VORN_LSP_TIMEOUT","details":{"language":"typescript","project_root":"ROOT","symbol":"a"},"message":"typescript language server timeout","node":"Analyze","retryable":true})"},
  };
  for (const auto& c : cases) {
    TempDir project;
    project.write("a.ts", "export const a = 1;\n");
    // As a server whose interpreter is missing ends.
    with_fake_server("exit 127", [&] {
      std::string expected = c.error;
      // The root is a new temporary folder in each round, so it is filled in at run time, over the
      // four letters of ROOT.
      expected.replace(expected.find("ROOT"), 4, project.path());
      EXPECT_EQ(answer_of({{"path", project.path()}, {"symbol", "a"}, {"mode", c.mode}}),
                "error " + expected)
          << c.mode;
    });
  }
}

// A server's error text is searched for LSP_UNAVAILABLE first and LSP_TIMEOUT second, anywhere in
// it, so "LSP_TIMEOUT LSP_UNAVAILABLE" is answered as unavailable. The search minds letter case:
// the lower-case word matches nothing and ends as an internal error that quotes the server's
// reply. The payloads name no mode, so these are textual answers.
TEST(GraphAction, FailureKindsMapToErrorCodes) {
  // The script answers request 1 with a JSON-RPC error. The message is pasted into JSON unescaped,
  // so it may not contain quotes or backslashes.
  auto error_answer = [](const std::string& message) {
    return "read\nsend {\"id\":1,\"error\":{\"code\":1,\"message\":\"" + message + "\"}}\nhang";
  };
  const struct {
    const char* name;
    std::string script;
    std::string error;  // with ROOT in place of the project root
  } cases[] = {
      // A server's own error carries no kind: the code word in its text decides.
      {"unavailable in the middle", error_answer("a LSP_UNAVAILABLE b"),
       R"({"code":"VORN_LSP_UNAVAILABLE","details":{"language":"typescript","project_root":"ROOT","symbol":" s "},"message":"typescript language server unavailable","node":"Analyze","retryable":true})"},
      {"both tokens", error_answer("LSP_TIMEOUT LSP_UNAVAILABLE"),
       R"({"code":"VORN_LSP_UNAVAILABLE","details":{"language":"typescript","project_root":"ROOT","symbol":" s "},"message":"typescript language server unavailable","node":"Analyze","retryable":true})"},
      {"end of output", "read\nexit 0",
       R"({"code":"VORN_LSP_TIMEOUT","details":{"language":"typescript","project_root":"ROOT","symbol":" s "},"message":"typescript language server timeout","node":"Analyze","retryable":true})"},
      {"lower case token", error_answer("lsp_unavailable"),
       R"({"code":"COMMON_INTERNAL","details":{},"message":"graph.calls failed: LSP_INTERNAL: {\"code\":1,\"message\":\"lsp_unavailable\"}","node":"Adapter","retryable":true})"},
  };
  for (const auto& c : cases) {
    TempDir project;
    project.write("a.ts", "export const a = 1;\n");
    with_fake_server(c.script, [&] {
      std::string expected = c.error;
      // The internal error has empty details and so no ROOT. Without this check, replace() would
      // be called with npos and throw.
      if (auto at = expected.find("ROOT"); at != std::string::npos)
        expected.replace(at, 4, project.path());
      // The details echo the symbol as it was sent, blanks included, so " s " is expected there
      // too.
      EXPECT_EQ(answer_of({{"path", project.path()}, {"symbol", " s "}}), "error " + expected)
          << c.name;
    });
  }
}

// A .js file is enough for the tree to count as "typescript", which sends the request to a server.
// No mode is given, so the message stops at "unavailable" and leaves out the reason.
TEST(GraphAction, MissingServerIsUnavailable) {
  TempDir project;
  project.write("a.js", "x");
  TempDir empty_bin;
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", empty_bin.path().c_str(), 1);
  // The answer is computed while PATH names an empty folder, and PATH is put back before the
  // comparison.
  std::string answer = answer_of({{"path", project.path()}, {"symbol", "a"}});
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(
      answer,
      R"(error {"code":"VORN_LSP_UNAVAILABLE","details":{"language":"typescript","project_root":")" +
          project.path() +
          R"(","symbol":"a"},"message":"typescript language server unavailable","node":"Analyze","retryable":true})");
}

// Several languages share a server, so javascript shows the same provider as typescript, and c the
// same as cpp. The name is trimmed and lowered before it is looked up, but "c++" is not an
// accepted spelling. An unknown name is a bad request here, while the textual mode gives it an
// empty graph.
TEST(GraphAction, CallHierarchyLanguageChoosesTheServer) {
  // Without a file of the named language the engine answers at once: the provider shows
  // the server taken.
  TempDir java;
  java.write("Main.java", "class Main {}");
  // The handler builds this list from the engine's table of languages, with commas and an "or"
  // before the last, so adding a language there changes this text.
  const std::string BAD_LANGUAGE =
      R"(error {"code":"COMMON_BAD_REQUEST","details":{},"message":"unsupported payload.language for call_hierarchy: expected \"typescript\", \"javascript\", \"python\", \"c\", \"cpp\" or \"java\"","node":"Adapter","retryable":false})";
  // The Java answer carries a count of unresolved calls, which the other providers' answers here
  // lack, so it cannot come from answer() below.
  const std::string JAVA_ANSWER =
      R"(ok {"calls":[],"depth":1,"provider":"java.compiler.callhierarchy.v1","symbol":"x","truncated":false,"unresolved":0})";
  auto answer = [](const char* provider) {
    return std::string(R"(ok {"calls":[],"depth":1,"provider":")") + provider +
           R"(","symbol":"x","truncated":false})";
  };
  const struct {
    json::Value language;  // null: absent
    std::string expected;
  } cases[] = {
      {"typescript", answer("ts.lsp.callhierarchy.v1")},
      {"javascript", answer("ts.lsp.callhierarchy.v1")},
      {" Python ", answer("python.lsp.callhierarchy.v1")},
      {"c", answer("cpp.lsp.callhierarchy.v1")},
      {"CPP", answer("cpp.lsp.callhierarchy.v1")},
      {"java", JAVA_ANSWER},
      {"c++", BAD_LANGUAGE},
      {"rust", BAD_LANGUAGE},
      // Blank or not a string: as if absent; the one file here is Java's.
      {" ", JAVA_ANSWER},
      {5, JAVA_ANSWER},
  };
  for (const auto& c : cases) {
    json::Value payload = {{"path", java.path()}, {"symbol", "x"}, {"mode", "call_hierarchy"}};
    if (!c.language.is_null()) payload["language"] = c.language;
    EXPECT_EQ(answer_of(payload), c.expected) << c.language.dump();
  }
  // The textual mode answers as before for every language but TypeScript.
  for (const char* language : {"javascript", "python", "c"}) {
    // These languages have a server in the call-hierarchy mode but none in the textual mode, so
    // the same names give the placeholder here.
    EXPECT_EQ(answer_of({{"path", java.path()}, {"symbol", "x"}, {"language", language}}),
              std::string(R"(ok {"calls":[],"depth":1,"language":")") + language +
                  R"(","provider":"vorn.graph.calls.v0","symbol":"x","truncated":false})")
        << language;
  }
}

// With no language named, the files that mention the symbol decide: "work" is in two Python files
// and one TypeScript file, and the result is python. The blanks around " work " do not spoil the
// match.
TEST(GraphAction, CallHierarchyLanguageFollowsTheFilesThatMentionTheSymbol) {
  TempDir project;
  project.write("a.py", "def work(): pass\n");
  project.write("b.py", "work()\n");
  project.write("c.ts", "work();\n");
  project.write("d.c", "int other;\n");
  EXPECT_EQ(*hierarchy_language(R"({})", project.path(), " work "), "python");
  // A named language is taken without looking at the files: "work" is in no C file, and the answer
  // is still c.
  EXPECT_EQ(*hierarchy_language(R"({"language":" C "})", project.path(), "work"), "c");
  // No value means that the name has no call-hierarchy server. handle_graph_calls() turns that
  // into the bad request listing the accepted names.
  EXPECT_EQ(hierarchy_language(R"({"language":"go"})", project.path(), "work"), std::nullopt);
  // "other" is found in d.c alone, so the choice follows the symbol and not the languages of the
  // project as a whole.
  EXPECT_EQ(*hierarchy_language(R"({})", project.path(), "other"), "c");
}

// The project's single file picks the language and so the server, and the empty PATH makes its
// start fail. The mode has to be call_hierarchy, because the textual mode leaves the reason out of
// its message.
TEST(GraphAction, MissingServerOfEachLanguageSaysHowToInstallIt) {
  TempDir empty_bin;
  const struct {
    const char* file;
    const char* server;
    const char* failure;
  } cases[] = {
      {"a.py", "python",
       "failed to spawn pyright-langserver (install it as the README's set-up says: `make run` "
       "and `make test` install pyright into node_modules/.bin): program not found"},
      {"a.c", "c/c++",
       "failed to spawn clangd (install it as the README's set-up says: `make run` and `make "
       "test` install the Debian package clangd): program not found"},
      {"a.js", "typescript",
       "failed to spawn typescript-language-server (install it as the README's set-up says: "
       "`make deps` puts it in node_modules/.bin): program not found"},
  };
  for (const auto& c : cases) {
    TempDir project;
    // The file's whole text is the symbol asked for, so language detection finds a mention in it.
    project.write(c.file, "a");
    std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", empty_bin.path().c_str(), 1);
    std::string answer =
        answer_of({{"path", project.path()}, {"symbol", "a"}, {"mode", "call_hierarchy"}});
    ::setenv("PATH", old_path.c_str(), 1);
    // answer_of() puts "ok " or "error " before the JSON, so parsing starts at the first brace.
    json::Value error = json::read_json(answer.substr(answer.find('{'))).value;
    EXPECT_EQ(error["code"], "VORN_LSP_UNAVAILABLE") << c.file;
    // The server's name in the message is not the language: a .js file reports typescript and a .c
    // file c/c++.
    EXPECT_EQ(error["message"],
              std::string(c.server) + " language server unavailable: " + c.failure)
        << c.file;
  }
}

}  // namespace
}  // namespace adapter
