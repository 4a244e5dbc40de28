#include "engine/language_server.h"

#include "engine/engine.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

constexpr std::string_view TYPESCRIPT_ARGUMENTS[] = {"--stdio"};
constexpr std::string_view TYPESCRIPT_EXTENSIONS[] = {"ts", "tsx", "js", "jsx"};
constexpr LanguageIdRule TYPESCRIPT_LANGUAGE_IDS[] = {
    {"tsx", "typescriptreact"}, {"js", "javascript"},       {"mjs", "javascript"},
    {"cjs", "javascript"},      {"jsx", "javascriptreact"},
};
constexpr std::string_view TYPESCRIPT_CONFIGURATION[] = {"tsconfig.json", "jsconfig.json",
                                                         "tsconfig.*.json"};

constexpr LanguageServer LANGUAGE_SERVERS[] = {
    {
        .language = "typescript",
        .display_name = "typescript",
        .program = "typescript-language-server",
        .arguments = TYPESCRIPT_ARGUMENTS,
        .install_hint = "`make deps` puts it in node_modules/.bin",
        .extensions = TYPESCRIPT_EXTENSIONS,
        .language_ids = TYPESCRIPT_LANGUAGE_IDS,
        .default_language_id = "typescript",
        .configuration_files = TYPESCRIPT_CONFIGURATION,
        .dependency_folder = "node_modules",
        .initialization_options = R"({"disableAutomaticTypingAcquisition":true,)"
                                  R"("tsserver":{"useSyntaxServer":"never"}})",
        .textual_provider = "ts.lsp.calls.v1",
        .hierarchy_provider = "ts.lsp.callhierarchy.v1",
    },
};

// True when `name` is `pattern`, where one "*" in `pattern` stands for one or more bytes.
bool matches_name(std::string_view pattern, std::string_view name) {
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  std::string_view prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
  return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

std::span<const LanguageServer> language_servers() { return LANGUAGE_SERVERS; }

const LanguageServer* find_language_server(std::string_view language) {
  for (const LanguageServer& server : LANGUAGE_SERVERS) {
    if (server.language == language) return &server;
  }
  return nullptr;
}

bool serves_extension(const LanguageServer& server, std::string_view extension) {
  for (std::string_view served : server.extensions) {
    if (served == extension) return true;
  }
  return false;
}

bool is_configuration_file(const LanguageServer& server, std::string_view name) {
  for (std::string_view pattern : server.configuration_files) {
    if (matches_name(pattern, name)) return true;
  }
  return false;
}

std::string_view language_id(const LanguageServer& server, std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view extension =
      file_extension(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (const LanguageIdRule& rule : server.language_ids) {
    if (rule.extension == extension) return rule.id;
  }
  return server.default_language_id;
}

std::optional<std::string_view> language_server_name(std::string_view language) {
  const LanguageServer* server = find_language_server(language);
  if (!server) return std::nullopt;
  return server->display_name;
}

}  // namespace engine
