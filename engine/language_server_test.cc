/*
 * Checks the lookups that map language names, file names and extensions to a language server,
 * mostly with tables of cases run against the shared typescript entry. Matching is exact and
 * case-sensitive throughout, and an unknown name gives null or nullopt instead of an error.
 */
#include "engine/language_server.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace engine {
namespace {

const LanguageServer& TYPESCRIPT = *find_language_server("typescript");

TEST(LanguageServer, EveryLanguageIsFoundByItsName) {
  for (const LanguageServer& server : language_servers()) {
    // Compares addresses, so the lookup must return the listed element itself, and a second entry
    // with the same name would fail here.
    ASSERT_EQ(find_language_server(server.language), &server) << server.language;
  }
  EXPECT_EQ(find_language_server("cobol"), nullptr);
  EXPECT_EQ(find_language_server("TypeScript"), nullptr);
}

TEST(LanguageServer, ConfigurationFilesByName) {
  // The part between "tsconfig." and ".json" may be absent or "base", but not empty, as in
  // "tsconfig..json".
  static const struct {
    const char* name;
    bool counts;
  } cases[] = {
      {"tsconfig.json", true},       {"jsconfig.json", true},     {"tsconfig.base.json", true},
      {"tsconfig..json", false},     {"tsconfig.json.bak", false}, {"tsconfig.", false},
      {"xtsconfig.json", false},     {"package.json", false},     {"tsconfig.x.jsonx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_configuration_file(TYPESCRIPT, c.name), c.counts) << c.name;
  }
}

TEST(LanguageServer, ServedExtensions) {
  static const struct {
    const char* extension;
    bool served;
  } cases[] = {
      {"ts", true}, {"tsx", true}, {"js", true}, {"jsx", true},
      {"TS", false}, {"mjs", false}, {"java", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serves_extension(TYPESCRIPT, c.extension), c.served) << c.extension;
  }
}

TEST(LanguageServer, LanguageIdByExtension) {
  // The dot in "/p.d/a" belongs to the folder, so that path has no extension and falls back to
  // "typescript"; mjs gets an id although it is not a served extension.
  static const struct {
    const char* path;
    const char* id;
  } cases[] = {
      {"/p/a.ts", "typescript"},       {"/p/a.tsx", "typescriptreact"}, {"/p/a.js", "javascript"},
      {"/p/a.jsx", "javascriptreact"}, {"/p.d/a", "typescript"},        {"/p/a.mjs", "javascript"},
      {"/p/a.cjs", "javascript"},
  };
  for (const auto& c : cases) EXPECT_EQ(language_id(TYPESCRIPT, c.path), c.id) << c.path;
}

TEST(LanguageServer, MessageNameOnlyForALanguageWithAServer) {
  EXPECT_EQ(language_server_name("typescript"), "typescript");
  EXPECT_EQ(language_server_name("java", CallGraphMode::call_hierarchy), "java");
  // For java the mode decides: the same language has a name under call_hierarchy.
  EXPECT_EQ(language_server_name("java", CallGraphMode::textual), std::nullopt);
  EXPECT_EQ(language_server_name("cobol"), std::nullopt);
}

}  // namespace
}  // namespace engine
