#include "service/patch_action.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "json/json_writer.h"
#include "tests/answer_lines.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace adapter {
namespace {

namespace fs = std::filesystem;

RequestEnvelope request_with(json::Value payload) {
  RequestEnvelope request;
  request.version = "v0";
  request.request_id = "r1";
  request.trace_id = "t1";
  request.action = "patch.apply";
  request.payload = json::raw_value(payload);
  return request;
}

std::string answer(json::Value payload) {
  return encode_envelope(handle_patch_apply(request_with(std::move(payload)), ""));
}

using test_support::error_line;
using test_support::read_file;

std::string bad_request(const std::string& message) {
  return error_line("COMMON_BAD_REQUEST", message, false, "Adapter", "{}");
}

std::string patch_details(const std::string& file, const std::string& search) {
  return json::Value::object({{"file", file}, {"search_excerpt", search}}).dump();
}

class PatchAction : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = tree_.write("App.java", "class App { int a = 1; int b = 1; }");
  }
  json::Value payload(json::Value blocks) const {
    return json::Value::object({{"target", target_}, {"search_replace_blocks", std::move(blocks)}});
  }
  static json::Value block(const std::string& search, const std::string& replace) {
    return json::Value::array({json::Value::object({{"search", search}, {"replace", replace}})});
  }

  test_support::TempTree tree_;
  std::string dir_ = tree_.path();
  std::string target_;
};

TEST_F(PatchAction, RefusesBadPayloadsInOrder) {
  static const struct {
    const char* payload;
    const char* message;
  } cases[] = {
      {R"(null)", "missing payload.target"},
      {R"({})", "missing payload.target"},
      {R"({"target":7,"search_replace_blocks":[{"search":"a","replace":"b"}]})",
       "missing payload.target"},
      {R"({"search_replace_blocks":[]})", "missing payload.target"},
      {R"({"target":"x"})", "missing payload.search_replace_blocks[0]"},
      {R"({"target":"x","search_replace_blocks":[]})", "missing payload.search_replace_blocks[0]"},
      {R"({"target":"x","search_replace_blocks":{"search":"a"}})",
       "missing payload.search_replace_blocks[0]"},
      {R"({"target":"x","search_replace_blocks":[{"replace":"b"}]})", "empty search pattern"},
      {R"({"target":"x","search_replace_blocks":[{"search":5,"replace":"b"}]})",
       "empty search pattern"},
      {R"({"target":"x","search_replace_blocks":["a"]})", "empty search pattern"},
      {R"({"target":"x","search_replace_blocks":[{"search":""},{"search":"a"}]})",
       "empty search pattern"},
      {R"({"target":"x","search_replace_blocks":[{"search":""}],"force_patch_conflict":true})",
       "empty search pattern"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(json::Value::parse(c.payload)), bad_request(c.message)) << c.payload;
  }
}

TEST_F(PatchAction, ConflictHookAnswersWithoutTouchingTheFile) {
  json::Value p = payload(block("int a = 1;", "int a = 2;"));
  p["force_patch_conflict"] = true;
  EXPECT_EQ(answer(p), error_line("PATCHLET_CONFLICT", "simulated patch conflict", false, "Execute",
                                  patch_details(target_, "int a = 1;")));
  EXPECT_EQ(read_file(target_), "class App { int a = 1; int b = 1; }");
  EXPECT_FALSE(fs::exists(target_ + ".patchlet.bak"));
}

TEST_F(PatchAction, ConflictHookCountsOnlyJsonTrue) {
  json::Value p = payload(block("int a = 1;", "int a = 2;"));
  p["force_patch_conflict"] = "true";
  EXPECT_EQ(json::Value::parse(answer(p))["status"], "ok");
  EXPECT_EQ(read_file(target_), "class App { int a = 2; int b = 1; }");
}

TEST_F(PatchAction, AppliesTheFirstBlockOnly) {
  json::Value blocks = block("= 1", "= 9");
  blocks.push_back(json::Value::object({{"search", "class"}, {"replace", "struct"}}));
  std::string expected =
      R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"ok","data":{"backup_file":)" +
      json::Value(target_ + ".patchlet.bak").dump() + R"(,"replacements":2,"target_file":)" +
      json::Value(target_).dump() +
      R"(},"error":null,"fallback_used":false,"cost":{"duration_ms":1}})";
  EXPECT_EQ(answer(payload(blocks)), expected);
  EXPECT_EQ(read_file(target_), "class App { int a = 9; int b = 9; }");
  EXPECT_EQ(read_file(target_ + ".patchlet.bak"), "class App { int a = 1; int b = 1; }");
}

TEST_F(PatchAction, MissingReplaceDeletes) {
  json::Value p = payload(json::Value::array({json::Value::object({{"search", " int b = 1;"}})}));
  EXPECT_EQ(json::Value::parse(answer(p))["data"]["replacements"], 1);
  EXPECT_EQ(read_file(target_), "class App { int a = 1; }");
}

TEST_F(PatchAction, SearchMissNamesTheWholeSearchText) {
  std::string search(300, 'z');
  search += "\n\"end\"";
  EXPECT_EQ(answer(payload(block(search, "x"))),
            error_line("PATCHLET_SEARCH_MISS", "search block not found in target file", false,
                       "Execute", patch_details(target_, search)));
  EXPECT_FALSE(fs::exists(target_ + ".patchlet.bak"));
}

TEST_F(PatchAction, EngineFailuresAreWrapped) {
  tree_.write("Binary.java", "int a = 1; \xff");
  static const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"Missing.java", "patch apply failed: No such file or directory"},
      {"Binary.java", "patch apply failed: stream did not contain valid UTF-8"},
      {"", "patch apply failed: Is a directory"},  // the directory itself
  };
  for (const auto& c : cases) {
    std::string target = dir_ + "/" + c.name;
    json::Value p = json::Value::object(
        {{"target", target}, {"search_replace_blocks", block("int a = 1;", "x")}});
    EXPECT_EQ(answer(p), error_line("PATCHLET_APPLY_FAILED", c.message, true, "Execute",
                                    patch_details(target, "int a = 1;")))
        << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/Binary.java.patchlet.bak"));
}

}  // namespace
}  // namespace adapter
