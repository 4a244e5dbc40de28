// The language servers that find callers, one descriptor per language, and the questions
// answered from a descriptor alone. A language is added by adding a row to the table in
// language_server.cc; the session (lsp_session.h) and both call-graph modes are the same
// for every language.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace engine {

// The language id a document is opened with, by its file's extension.
struct LanguageIdRule {
  std::string_view extension;
  std::string_view id;
};

// A language a request may name, and the extensions of its files (without the dot) that
// detect_query_language() counts for it; one file may count for two languages (a C header
// for both C and C++).
struct RequestLanguage {
  std::string_view name;
  std::span<const std::string_view> extensions;
};

struct LanguageServer {
  std::string_view language;      // as detect_tree_language() and caches name it
  // The languages a call-hierarchy request may name for this server, the first being
  // `language`.
  std::span<const RequestLanguage> request_languages;
  std::string_view display_name;  // the server in answers' messages ("{} language server ...")
  std::string_view program;       // looked up on the search path
  // What follows the program; server_argument() fills in their placeholders.
  std::span<const std::string_view> arguments;
  std::string_view install_hint;  // what the set-up does to install `program`
  // The files the server reads: opened when they mention a query, counted by the
  // fingerprint, and looked for by detect_tree_language(). Extensions without the dot.
  std::span<const std::string_view> extensions;
  std::span<const LanguageIdRule> language_ids;
  std::string_view default_language_id;  // for an extension the rules do not name
  // File names that decide what a project holds, counted by the fingerprint; one "*" in a
  // name stands for one or more characters.
  std::span<const std::string_view> configuration_files;
  // Folders of installed dependencies: their files are opened only when nothing else is.
  // Empty when the server has none.
  std::string_view dependency_folder;
  std::string_view initialization_options;  // JSON text sent in "initialize"
  // True when the server's index covers an opened document only once it has parsed it, in
  // the background: opening a document waits for that (open_document()).
  bool parses_in_background = false;
  // How the language renames a name it imports, when the server's call hierarchy does not
  // follow such renames: the word between the imported name and the local one ("as" in
  // Python's "from m import f as g"); empty when the server follows them itself.
  std::string_view import_alias_word;
  std::string_view textual_provider;    // "provider" of a textual graph; empty when the
                                        // textual mode does not ask this server
  std::string_view hierarchy_provider;  // "provider" of a call-hierarchy graph
  // True when the server's incoming calls come from the project of the callee's file only,
  // while its references reach every project: callers in other projects (by the nearest
  // configuration file) are found from the references, each placed in its caller by the
  // server's outgoing calls.
  bool incoming_calls_per_project = false;
  // The server counts, in each call-hierarchy item's "data", the calls it could not resolve
  // that bear the item's name ("unresolved"); its graphs carry their sum.
  bool counts_unresolved = false;
  // True when the language calls a method only through a receiver ("obj.name",
  // "this.name", "self.name"), never by its bare name: the files that mention a method's
  // name but never after a '.' cannot call it.
  bool methods_need_a_receiver = false;
  // What the server logs ("window/logMessage") when the engine behind it has ended while
  // it goes on answering, with nothing (LspClient::fail_on_log()); empty: no such engine.
  std::string_view engine_ended_log = {};
  // What such a log says when the engine ran out of memory.
  std::string_view out_of_memory_log = {};
};

// The placeholders of a server's arguments: the folder where the build puts the servers it
// makes, and the memory a server may use (server_memory_mib()).
inline constexpr std::string_view SERVER_FILES_PLACEHOLDER = "{server_files}";
inline constexpr std::string_view MEMORY_MIB_PLACEHOLDER = "{memory_mib}";

// The MiB of memory one language server may use: a quarter of usable_memory(), at most
// 2 GiB and at least 256 MiB.
uint64_t server_memory_mib();

// `argument` with each placeholder above replaced by its value.
std::string server_argument(std::string_view argument);

// Every language server, in the order detect_tree_language() prefers them.
std::span<const LanguageServer> language_servers();

// The server whose `language` is `language`; nullptr when none finds its callers.
const LanguageServer* find_language_server(std::string_view language);

// The server that answers `mode` for the request language `language`: in the textual mode
// one with a textual provider whose `language` it is, in the call-hierarchy mode one that
// lists it among its request languages; nullptr when none does.
const LanguageServer* find_language_server(std::string_view language, CallGraphMode mode);

// True when `server` reads files with the extension `extension` (letter case counts).
bool serves_extension(const LanguageServer& server, std::string_view extension);

// True when `name` is one of the server's configuration files.
bool is_configuration_file(const LanguageServer& server, std::string_view name);

// True when some server reads the file `name` or takes it as configuration: a change to a
// file of any other name leaves every project fingerprint as it was.
bool names_project_file(std::string_view name);

// The language id of the file `path` by its extension.
std::string_view language_id(const LanguageServer& server, std::string_view path);

}  // namespace engine
