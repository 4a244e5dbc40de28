/*
 * Holds a constant table of language servers and answers lookups against it: which server handles
 * a requested language in a given call-graph mode, which files it reads or takes as configuration,
 * and how a document is labelled when opened. Lookups scan the rows in order and return the first
 * match, so row order matters. Results are pointers and views into constant data, which stay valid
 * for the whole run and are not freed by the caller. The one computed part is the argument text,
 * where placeholders are replaced by a build folder and a memory limit derived from the machine's
 * usable memory.
 */
#include "engine/language_server.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

constexpr std::string_view TYPESCRIPT_ARGUMENTS[] = {"--stdio"};
constexpr std::string_view TYPESCRIPT_EXTENSIONS[] = {"ts", "tsx", "js", "jsx"};
// "ts" has no rule here, so it falls through to the row's default id, "typescript".
constexpr LanguageIdRule TYPESCRIPT_LANGUAGE_IDS[] = {
    {"tsx", "typescriptreact"}, {"js", "javascript"},       {"mjs", "javascript"},
    {"cjs", "javascript"},      {"jsx", "javascriptreact"},
};
// "tsconfig.json" needs its own entry: the "*" in the last pattern must stand for at least one
// byte, so that pattern matches "tsconfig.build.json" but not the plain name.
constexpr std::string_view TYPESCRIPT_CONFIGURATION[] = {"tsconfig.json", "jsconfig.json",
                                                         "tsconfig.*.json"};
// Split from the JavaScript list so that the two languages are counted apart, although one server
// reads all four extensions.
constexpr std::string_view TYPESCRIPT_FILES[] = {"ts", "tsx"};
constexpr std::string_view JAVASCRIPT_FILES[] = {"js", "jsx"};
constexpr RequestLanguage TYPESCRIPT_LANGUAGES[] = {{"typescript", TYPESCRIPT_FILES},
                                                    {"javascript", JAVASCRIPT_FILES}};

constexpr std::string_view PYTHON_ARGUMENTS[] = {"--stdio"};
constexpr std::string_view PYTHON_EXTENSIONS[] = {"py", "pyi"};
constexpr RequestLanguage PYTHON_LANGUAGES[] = {{"python", PYTHON_EXTENSIONS}};
constexpr std::string_view PYTHON_CONFIGURATION[] = {"pyrightconfig.json", "pyproject.toml"};

// Without a background index clangd writes nothing into the project (its index would go to
// .cache/clangd there); the documents that mention a query are opened, and they hold its
// callers.
constexpr std::string_view CLANGD_ARGUMENTS[] = {"--background-index=false", "--clang-tidy=false",
                                                 "--log=error"};
constexpr std::string_view CLANGD_EXTENSIONS[] = {"c", "h", "cc", "cpp", "cxx", "hh", "hpp", "hxx"};
constexpr std::string_view C_FILES[] = {"c", "h"};
constexpr std::string_view CPP_FILES[] = {"cc", "cpp", "cxx", "hh", "hpp", "hxx", "h"};
// "cpp" comes first because the first request language must equal the row's `language`. The
// extension "h" is in both lists, so one header counts for both languages.
constexpr RequestLanguage CLANGD_LANGUAGES[] = {{"cpp", CPP_FILES}, {"c", C_FILES}};
// Headers are opened as C, even in a C++ project; the other C++ extensions have no rule and get
// the default id, "cpp".
constexpr LanguageIdRule CLANGD_LANGUAGE_IDS[] = {{"c", "c"}, {"h", "c"}};
constexpr std::string_view CLANGD_CONFIGURATION[] = {"compile_commands.json", "compile_flags.txt",
                                                     ".clangd"};

// Must name the same languages as the request languages of the table's rows: the tests look each
// one up and compare the totals, 2 + 1 + 2 + 1 = 6. A new request language therefore needs an
// entry here too.
constexpr std::string_view HIERARCHY_LANGUAGES[] = {"typescript", "javascript", "python", "c",
                                                    "cpp", "java"};

// The JVM runs the analysis that java/ holds, which the build compiles into the servers'
// folder; its heap is bounded by the memory a server may use.
constexpr std::string_view JAVA_ARGUMENTS[] = {
    "-Xmx{memory_mib}m", "-Xss16m", "-XX:+UseSerialGC", "-Djava.awt.headless=true",
    "-cp", "{server_files}/java/classes", "vorn.callers.Main"};
constexpr std::string_view JAVA_EXTENSIONS[] = {"java"};
constexpr std::string_view JAVA_CONFIGURATION[] = {"pom.xml"};
constexpr RequestLanguage JAVA_LANGUAGES[] = {{"java", JAVA_EXTENSIONS}};

// Fields a row leaves out keep the defaults of the struct, false or empty. Designated initializers
// must follow the order in which the struct declares its fields.
constexpr LanguageServer LANGUAGE_SERVERS[] = {
    {
        .language = "typescript",
        .request_languages = TYPESCRIPT_LANGUAGES,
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
        .parses_in_background = false,
        .import_alias_word = {},
        .textual_provider = "ts.lsp.calls.v1",
        .hierarchy_provider = "ts.lsp.callhierarchy.v1",
        .incoming_calls_per_project = true,
        .methods_need_a_receiver = true,
        .engine_ended_log = "[tsserver] Exited",
        .out_of_memory_log = "heap out of memory",
    },
    {
        .language = "python",
        .request_languages = PYTHON_LANGUAGES,
        .display_name = "python",
        .program = "pyright-langserver",
        .arguments = PYTHON_ARGUMENTS,
        .install_hint = "`make run` and `make test` install pyright into node_modules/.bin",
        .extensions = PYTHON_EXTENSIONS,
        .language_ids = {},
        .default_language_id = "python",
        .configuration_files = PYTHON_CONFIGURATION,
        .dependency_folder = "site-packages",
        .initialization_options = "{}",
        .parses_in_background = false,
        .import_alias_word = "as",
        .textual_provider = {},
        .hierarchy_provider = "python.lsp.callhierarchy.v1",
        .methods_need_a_receiver = true,
    },
    {
        .language = "cpp",
        .request_languages = CLANGD_LANGUAGES,
        .display_name = "c/c++",
        .program = "clangd",
        .arguments = CLANGD_ARGUMENTS,
        .install_hint = "`make run` and `make test` install the Debian package clangd",
        .extensions = CLANGD_EXTENSIONS,
        .language_ids = CLANGD_LANGUAGE_IDS,
        .default_language_id = "cpp",
        .configuration_files = CLANGD_CONFIGURATION,
        .dependency_folder = {},
        .initialization_options = "{}",
        .parses_in_background = true,
        .import_alias_word = {},
        .textual_provider = {},
        .hierarchy_provider = "cpp.lsp.callhierarchy.v1",
    },
    {
        .language = "java",
        .request_languages = JAVA_LANGUAGES,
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
        .parses_in_background = false,
        .import_alias_word = {},
        .textual_provider = {},
        .hierarchy_provider = "java.compiler.callhierarchy.v1",
        .counts_unresolved = true,
    },
};

// True when `name` is `pattern`, where one "*" in `pattern` stands for one or more bytes.
bool matches_name(std::string_view pattern, std::string_view name) {
  // Only the first "*" is a wildcard; a second one would be compared as an ordinary character.
  std::size_t star = pattern.find('*');
  if (star == std::string_view::npos) return name == pattern;
  std::string_view prefix = pattern.substr(0, star), suffix = pattern.substr(star + 1);
  // The strict ">" makes the "*" cover at least one byte, and being tested first it keeps both
  // substr() calls within the name. For "tsconfig.*.json" the fixed parts take 9 + 5 = 14 bytes:
  // "tsconfig.json" has 13 and fails, "tsconfig.a.json" has 15 and passes.
  return name.size() > prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

std::span<const LanguageServer> language_servers() { return LANGUAGE_SERVERS; }

// Compares with the row's own `language` only, so "javascript" and "c" find nothing here, though
// the overload with a mode finds them for call hierarchies.
const LanguageServer* find_language_server(std::string_view language) {
  for (const LanguageServer& server : LANGUAGE_SERVERS) {
    if (server.language == language) return &server;
  }
  return nullptr;
}

const LanguageServer* find_language_server(std::string_view language, CallGraphMode mode) {
  for (const LanguageServer& server : LANGUAGE_SERVERS) {
    // Textual mode ignores the request languages: "python" matches a row but has no textual
    // provider, and "javascript" is no row's `language`, so both end in nullptr.
    if (mode == CallGraphMode::textual) {
      if (server.language == language && !server.textual_provider.empty()) return &server;
      continue;
    }
    // One row can answer for several names: "c" and "cpp" both lead to clangd. The comparison is
    // exact, so "Python" and "c++" find nothing.
    for (const RequestLanguage& named : server.request_languages) {
      if (named.name == language) return &server;
    }
  }
  return nullptr;
}

std::span<const std::string_view> hierarchy_languages() { return HIERARCHY_LANGUAGES; }

bool serves_extension(const LanguageServer& server, std::string_view extension) {
  for (std::string_view served : server.extensions) {
    if (served == extension) return true;
  }
  return false;
}

bool names_project_file(std::string_view name) {
  for (const LanguageServer& server : LANGUAGE_SERVERS) {
    // One match in any row is enough, by extension ("a.py") or by configuration name ("pom.xml").
    // `name` is a bare file name, since the patterns are compared with the whole of it.
    if (serves_extension(server, file_extension(name)) || is_configuration_file(server, name)) {
      return true;
    }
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
  // Folders are cut off first, so that a dot in a folder's name cannot be taken for the start of
  // an extension.
  auto slash = path.rfind('/');
  std::string_view extension =
      file_extension(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (const LanguageIdRule& rule : server.language_ids) {
    if (rule.extension == extension) return rule.id;
  }
  return server.default_language_id;
}

uint64_t server_memory_mib() {
  // Shifting right by 20 bits divides by 1,048,576, turning bytes into whole MiB.
  uint64_t mib = uint64_t{usable_memory()} >> 20;
  // With 6144 MiB usable the result is 1536; 512 MiB would give 128 and is raised to 256, while
  // 16384 MiB would give 4096 and is lowered to 2048.
  return std::clamp<uint64_t>(mib / 4, 256, 2048);
}

std::string server_argument(std::string_view argument) {
  std::string expanded;
  // Reads the argument from left to right, consuming a whole placeholder or a single byte at each
  // step, so the loop always ends. Inserted values go straight to the output and are not scanned
  // again. With a limit of 1536, "-Xmx{memory_mib}m" becomes "-Xmx1536m"; any other text in braces
  // is copied unchanged.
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
  return find_language_server(language, mode) != nullptr;
}

std::optional<std::string_view> language_server_name(std::string_view language,
                                                     CallGraphMode mode) {
  // The name returned belongs to the server, not to the language asked for: "c" and "cpp" both
  // give "c/c++" in call-hierarchy mode.
  const LanguageServer* server = find_language_server(language, mode);
  if (!server) return std::nullopt;
  return server->display_name;
}

}  // namespace engine
