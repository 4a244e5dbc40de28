#include "engine/language_server.h"

#include <algorithm>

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

// The JVM runs the analysis that java/ holds, which the build compiles into the servers'
// folder; its heap is bounded by the memory a server may use.
constexpr std::string_view JAVA_ARGUMENTS[] = {
    "-Xmx{memory_mib}m", "-Xss16m", "-XX:+UseSerialGC", "-Djava.awt.headless=true",
    "-cp", "{server_files}/java/classes", "vorn.callers.Main"};
constexpr std::string_view JAVA_EXTENSIONS[] = {"java"};
constexpr std::string_view JAVA_CONFIGURATION[] = {"pom.xml"};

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
    {
        .language = "java",
        .display_name = "java",
        .program = "java",
        .arguments = JAVA_ARGUMENTS,
        .install_hint = "`make` installs openjdk-17-jdk-headless and compiles java/ into the "
                        "build folder",
        .extensions = JAVA_EXTENSIONS,
        .language_ids = {},
        .default_language_id = "java",
        .configuration_files = JAVA_CONFIGURATION,
        .dependency_folder = "node_modules",
        .initialization_options = "{}",
        .textual_provider = "",
        .hierarchy_provider = "java.compiler.callhierarchy.v1",
        .counts_unresolved = true,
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

uint64_t server_memory_mib() {
  uint64_t mib = uint64_t{usable_memory()} >> 20;
  return std::clamp<uint64_t>(mib / 4, 256, 2048);
}

std::string server_argument(std::string_view argument) {
  std::string expanded;
  while (!argument.empty()) {
    if (argument.substr(0, SERVER_FILES_PLACEHOLDER.size()) == SERVER_FILES_PLACEHOLDER) {
      expanded += VORN_SERVER_FILES_DIR;
      argument.remove_prefix(SERVER_FILES_PLACEHOLDER.size());
    } else if (argument.substr(0, MEMORY_MIB_PLACEHOLDER.size()) == MEMORY_MIB_PLACEHOLDER) {
      expanded += std::to_string(server_memory_mib());
      argument.remove_prefix(MEMORY_MIB_PLACEHOLDER.size());
    } else {
      expanded += argument.front();
      argument.remove_prefix(1);
    }
  }
  return expanded;
}

bool finds_callers(std::string_view language, CallGraphMode mode) {
  const LanguageServer* server = find_language_server(language);
  if (!server) return false;
  return mode == CallGraphMode::call_hierarchy || !server->textual_provider.empty();
}

std::optional<std::string_view> language_server_name(std::string_view language) {
  const LanguageServer* server = find_language_server(language);
  if (!server) return std::nullopt;
  return server->display_name;
}

}  // namespace engine
