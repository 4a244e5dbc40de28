/*
 * Runs a language server as a child process and talks LSP to it through an LspClient.
 * start_language_server() prepares pipes, environment and arguments, spawns the program and gives
 * the process, the pipe ends and the temporary folder to the client it returns.
 * initialize_session() comes next, then open_document(), then the queries about a document. A
 * query sends one request and turns the JSON answer into plain structs: a failed request comes
 * back as the error, while absent or ill-typed members become empty strings, zeros or left-out
 * entries. Items from prepare_call_hierarchy() go back to the server through incoming_calls() and
 * outgoing_calls().
 */
#include "engine/lsp_session.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>
#include <vector>

#include "engine/tree_walk.h"

extern char** environ;

namespace engine {

namespace {

// A failure to start the server.
Error unavailable(std::string text) { return Error{std::move(text), ErrorKind::server_unavailable}; }

// The start of every failure to start `server`.
std::string spawn_failed(const LanguageServer& server) {
  return "LSP_UNAVAILABLE: failed to spawn " + std::string(server.program) +
         " (install it as the README's set-up says: " + std::string(server.install_hint) + "): ";
}

// A new empty folder for the server's temporary files, below $TMPDIR or /tmp.
Result<std::string> make_private_tmp(const std::string& spawn_failed) {
  const char* base = ::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so the pattern is never empty and back() below is valid.
  std::string pattern = base && *base ? base : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += "vorn-lsp-XXXXXX";
  // mkdtemp() replaces the six X's in the string's own buffer, so afterwards `pattern` holds the
  // real path.
  if (!::mkdtemp(pattern.data())) {
    return unavailable(spawn_failed + "cannot make a temporary folder: " +
                 system_error_text(errno));
  }
  return pattern;
}

// This process's environment with TMPDIR set to `tmp`.
std::vector<std::string> server_environment(const std::string& tmp) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // An inherited TMPDIR is dropped, because with two entries of that name it would be up to the
    // server which one counts. The "=" in the prefix keeps variables such as TMPDIR_OLD.
    if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("TMPDIR=" + tmp);
  return env;
}

// Removes the folder unless it has been handed on.
struct TmpOwner {
  std::string path;
  // rmdir() removes only an empty folder, which this still is when the spawn fails, since no
  // server has run to write into it.
  ~TmpOwner() {
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

// Gives a copy of the "start" object, or null when a step on the way to it is missing or no
// object. unsigned_member() reads null as 0, so callers pass the result on unchecked and a missing
// range becomes 0:0.
json::Value position_of(const json::Value& range_holder, const char* range_key) {
  if (!range_holder.is_object()) return nullptr;
  auto range = range_holder.find(range_key);
  if (range == range_holder.end() || !range->is_object()) return nullptr;
  auto start = range->find("start");
  if (start == range->end() || !start->is_object()) return nullptr;
  return *start;
}

// A missing member, a negative number or a value of another type reads as 0, so a 0 may be a real
// first line or nothing sent.
uint64_t unsigned_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<uint64_t>();
  return 0;
}

std::string string_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An entry that is no object, such as a bare 5, still gives a SymbolInfo with empty texts and
// zeros.
SymbolInfo symbol_info_from(const json::Value& entry) {
  SymbolInfo info;
  info.name = string_member(entry, "name");
  info.kind = unsigned_member(entry, "kind");
  if (entry.is_object()) {
    auto location = entry.find("location");
    if (location != entry.end() && location->is_object()) {
      info.uri = string_member(*location, "uri");
      json::Value start = position_of(*location, "range");
      info.line = unsigned_member(start, "line");
      info.character = unsigned_member(start, "character");
    }
  }
  return info;
}

ReferenceLocation reference_from(const json::Value& entry) {
  ReferenceLocation ref;
  ref.uri = string_member(entry, "uri");
  json::Value start = position_of(entry, "range");
  ref.line = unsigned_member(start, "line");
  ref.character = unsigned_member(start, "character");
  return ref;
}

// Releases what a failed start leaves behind.
struct SpawnParts {
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;
  // Runs on each return from start_language_server(). The flags and the -1 values mark what was
  // really set up: if the second pipe2() fails, only the first pipe is closed and neither spawn
  // object is destroyed.
  ~SpawnParts() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

// The server's initialization options as a value; an empty object when its text is no
// JSON object (the table's texts are).
json::Value initialization_options(const LanguageServer& server) {
  json::Parsed parsed = json::read_json(server.initialization_options);
  if (!parsed.ok() || !parsed.value.is_object()) return json::Value::object();
  // A member of a local is not moved implicitly on return; without std::move the whole value would
  // be copied.
  return std::move(parsed.value);
}

// The milliseconds in the variable `name`, or `fallback` when it holds no positive decimal
// number.
std::chrono::milliseconds milliseconds_from(const char* name, std::chrono::milliseconds fallback) {
  const char* text = ::getenv(name);
  if (!text || !*text) return fallback;
  uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    // The limit is tested before the multiplication, so `value` is at most 4294967295 there and
    // cannot overflow 64 bits however many digits follow. A sign or a unit, as in "+5" or "5ms",
    // gives the fallback.
    if (*c < '0' || *c > '9' || value > UINT32_MAX) return fallback;
    value = value * 10 + static_cast<uint64_t>(*c - '0');
  }
  // The loop does not test the result of the last digit: "4294967296" still holds 429496729 before
  // it and is refused only here, as is "0".
  if (value == 0 || value > UINT32_MAX) return fallback;
  return std::chrono::milliseconds(value);
}

}  // namespace

// Each bound is its own fallback, so an unset or malformed variable leaves the default that
// ServerLaunch declares. The static keeps the first reading: a variable changed after the first
// call has no effect.
const ServerLaunch& service_launch() {
  static const ServerLaunch launch = [] {
    ServerLaunch defaults;
    defaults.timeout = milliseconds_from(LSP_SILENCE_MS_VARIABLE, defaults.timeout);
    defaults.shutdown = milliseconds_from(LSP_SHUTDOWN_MS_VARIABLE, defaults.shutdown);
    defaults.idle = milliseconds_from(LSP_IDLE_MS_VARIABLE, defaults.idle);
    return defaults;
  }();
  return launch;
}

Result<LspClient> start_language_server(const LanguageServer& server, const std::string& root,
                                        const ServerLaunch& launch) {
  const std::string SPAWN_FAILED = spawn_failed(server);
  SpawnParts parts;
  // Close-on-exec keeps this process's pipe ends out of the server and out of other programs
  // started meanwhile. A server that held the write end of its own input would never see that
  // input end.
  if (::pipe2(parts.to_child, O_CLOEXEC) != 0 || ::pipe2(parts.from_child, O_CLOEXEC) != 0) {
    return unavailable(SPAWN_FAILED + system_error_text(errno));
  }
  parts.actions_ready = posix_spawn_file_actions_init(&parts.actions) == 0;
  parts.attributes_ready = posix_spawnattr_init(&parts.attributes) == 0;
  if (!parts.actions_ready || !parts.attributes_ready) {
    return unavailable(SPAWN_FAILED + system_error_text(ENOMEM));
  }
  // The copies that dup2 makes at 0 and 1 do not carry the close-on-exec flag, so they survive the
  // exec while the originals close.
  posix_spawn_file_actions_adddup2(&parts.actions, parts.to_child[0], 0);
  posix_spawn_file_actions_adddup2(&parts.actions, parts.from_child[1], 1);
  posix_spawn_file_actions_addopen(&parts.actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&parts.actions, root.c_str());
  // Its own process group, so that the helpers the server starts can be killed with it;
  // SIGPIPE back to its default, since this process ignores it.
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&parts.attributes, &default_signals);
  posix_spawnattr_setpgroup(&parts.attributes, 0);
  // The signal set and the process group take effect only when these flags name them. Group 0
  // above means a new group numbered by the child's own pid.
  posix_spawnattr_setflags(&parts.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  // The working directory is changed inside the spawn, where a missing directory also
  // reports ENOENT; tell the two apart first.
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return unavailable(SPAWN_FAILED + system_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return unavailable(SPAWN_FAILED + system_error_text(ENOTDIR));

  // The server's temporary files go to a folder of its own, removed after the server is
  // gone: a killed server cannot clean up after itself.
  Result<std::string> tmp = make_private_tmp(SPAWN_FAILED);
  if (!tmp) return tmp.error();
  // Made only after the checks on `root`, so those failures leave no folder behind; from here on a
  // failed start removes it.
  TmpOwner tmp_owner{*tmp};
  std::vector<std::string> env = server_environment(*tmp);
  std::vector<char*> envp;
  // The pointers lead into the strings of `env`, so they are taken once the vector is complete:
  // growing it could move the strings. The same holds for `arguments` and `argv` below.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> arguments{launch.program.empty() ? std::string(server.program)
                                                            : launch.program};
  for (std::string_view argument : server.arguments) arguments.push_back(server_argument(argument));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string& program = arguments.front();
  ServerSpawnHold spawning;  // until the client below knows the server
  pid_t pid = -1;
  // The call returns the error number itself instead of setting errno, hence `rc` in the texts
  // below.
  int rc =
      ::posix_spawnp(&pid, program.c_str(), &parts.actions, &parts.attributes, argv.data(),
                    envp.data());
  if (rc != 0) {
    return unavailable(SPAWN_FAILED +
                 std::string(rc == ENOENT ? "program not found" : system_error_text(rc)));
  }
  ::close(parts.to_child[0]);
  ::close(parts.from_child[1]);
  int writer = parts.to_child[1];
  int reader = parts.from_child[0];
  // All four are marked as gone: two were just closed, and the other two now belong to the client.
  // Otherwise the destructor of `parts` would close them again, by then perhaps as someone else's
  // descriptors.
  parts.to_child[0] = parts.to_child[1] = parts.from_child[0] = parts.from_child[1] = -1;
  // Only this end is non-blocking: the server's end of the pipe is a separate description.
  ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) | O_NONBLOCK);
  // The exchange empties the path in `tmp_owner`, so its destructor leaves the folder to the
  // client. `launch.idle` plays no part in the start.
  LspClient client(pid, reader, writer, launch.timeout, launch.ceiling,
                   std::exchange(tmp_owner.path, {}), launch.shutdown);
  client.fail_on_log(server.engine_ended_log, server.out_of_memory_log);
  return client;
}

std::string file_uri(std::string_view path) {
  static const char HEX[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (char ch : path) {
    // Where char is signed, a byte such as 0xC3 is negative and would index HEX out of bounds. As
    // unsigned it gives 12 and 3, hence "%C3".
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += ch;
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 0xF];
    }
  }
  return uri;
}

std::string workspace_uri(const std::string& root) {
  std::string path = lossy_utf8(canonical_or_given(root));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return file_uri(path);
}

std::string workspace_folder_name(const std::string& root) {
  std::string_view rest = root;
  // Works on the text alone, from the end, passing over slashes and "." components.
  // "/srv/proj/.//" loses its slashes to give "/srv/proj/.", whose last part is ".", so `rest`
  // becomes "/srv/proj" and the next round returns "proj".
  while (true) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return "workspace";
    auto slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // The name that ".." stands for cannot be read off the text, so the search ends here.
    if (last == "..") return "workspace";
    if (last != ".") return is_valid_utf8(last) ? std::string(last) : "workspace";
    if (slash == std::string_view::npos) return "workspace";
    rest = rest.substr(0, slash);
  }
}

// To be called once, before any other message of the session: LSP lets a client go on only after
// the server has answered "initialize" and been told "initialized".
Result<json::Value> initialize_session(LspClient& client, const LanguageServer& server,
                                       const std::string& root, bool call_hierarchy) {
  std::string uri = workspace_uri(root);
  json::Value folder = {{"name", workspace_folder_name(root)}, {"uri", uri}};
  // Progress reports tell a server that is loading a project from one that is stuck.
  json::Value asked = {{"window", {{"workDoneProgress", true}}}};
  if (call_hierarchy) {
    asked["textDocument"] = {
        {"callHierarchy", {{"dynamicRegistration", false}}},
        {"documentSymbol", {{"hierarchicalDocumentSymbolSupport", true}}}};
  }
  json::Value params = {
      {"capabilities", std::move(asked)},
      {"initializationOptions", initialization_options(server)},
      {"processId", static_cast<int64_t>(::getpid())},
      {"rootUri", uri},
      {"workspaceFolders", json::Value::array({folder})},
  };
  Result<json::Value> initialized = client.request("initialize", std::move(params));
  if (!initialized) return initialized.error();
  // Stays an empty object when the answer is null or lacks "capabilities", so callers can look up
  // members in either case.
  json::Value capabilities = json::Value::object();
  if (initialized->is_object()) {
    auto it = initialized->find("capabilities");
    if (it != initialized->end() && it->is_object()) capabilities = std::move(*it);
  }
  if (Result<Done> sent = client.notify("initialized", json::Value::object()); !sent) {
    return sent.error();
  }
  return capabilities;
}

Result<Done> open_document(LspClient& client, const LanguageServer& server,
                           const std::string& path, std::string text) {
  json::Value document = {
      {"languageId", std::string(language_id(server, path))},
      {"text", std::move(text)},
      {"uri", file_uri(path)},
      {"version", 1},
  };
  // Copied out first, because the next statement moves `document` away.
  std::string uri = document["uri"].get<std::string>();
  Result<Done> opened =
      client.notify("textDocument/didOpen", {{"textDocument", std::move(document)}});
  // For a server that parses in the background this blocks until the document is ready, so that a
  // query sent next does not meet a half-loaded file.
  if (!opened || !server.parses_in_background) return opened;
  return wait_until_parsed(client, uri);
}

Result<std::vector<SymbolInfo>> query_workspace_symbols(LspClient& client,
                                                        const std::string& query) {
  Result<json::Value> result = client.request("workspace/symbol", {{"query", query}});
  if (!result) return result.error();
  std::vector<SymbolInfo> symbols;
  if (result->is_array()) {
    // Nothing is left out here, so the result has as many entries as the answer; a caller has to
    // expect an empty `uri`.
    for (const json::Value& entry : *result) symbols.push_back(symbol_info_from(entry));
  }
  return symbols;
}

namespace {

// The parameters of a request about one position of a document (objects keep their keys
// sorted, so members added later still go out in order).
json::Value position_params(const std::string& uri, uint64_t line, uint64_t character) {
  return {{"position", {{"character", character}, {"line", line}}},
          {"textDocument", {{"uri", uri}}}};
}

}  // namespace

Result<std::vector<ReferenceLocation>> query_references(LspClient& client, const std::string& uri,
                                                        uint64_t line, uint64_t character) {
  json::Value params = position_params(uri, line, character);
  params["context"] = {{"includeDeclaration", false}};
  Result<json::Value> result = client.request("textDocument/references", std::move(params));
  if (!result) return result.error();
  std::vector<ReferenceLocation> references;
  if (result->is_array()) {
    for (const json::Value& entry : *result) {
      ReferenceLocation ref = reference_from(entry);
      // A location without a URI leads nowhere and is dropped, while one without a range is kept
      // at 0:0.
      if (!ref.uri.empty()) references.push_back(std::move(ref));
    }
  }
  return references;
}

// The items stay whole JSON values, because incoming_calls() and outgoing_calls() must send them
// back with everything the server put in.
Result<std::vector<json::Value>> prepare_call_hierarchy(LspClient& client, const std::string& uri,
                                                        uint64_t line, uint64_t character) {
  json::Value params = position_params(uri, line, character);
  Result<json::Value> result =
      client.request("textDocument/prepareCallHierarchy", std::move(params));
  if (!result) return result.error();
  std::vector<json::Value> items;
  if (result->is_array()) {
    for (json::Value& item : *result) {
      if (item.is_object()) items.push_back(std::move(item));
    }
  }
  return items;
}

Result<std::optional<ReferenceLocation>> query_definition(LspClient& client, const std::string& uri,
                                                          uint64_t line, uint64_t character) {
  json::Value params = position_params(uri, line, character);
  Result<json::Value> result = client.request("textDocument/definition", std::move(params));
  if (!result) return result.error();
  // The answer may be one location or a list. For an empty list `first` points at the list itself,
  // which is no object, so the next line returns none, as it does for null. The pointer leads into
  // `result` and is valid only while that lives.
  const json::Value* first = result->is_array() && !result->empty() ? &(*result)[0] : &*result;
  if (!first->is_object()) return std::optional<ReferenceLocation>();
  ReferenceLocation at;
  if (first->contains("targetUri")) {  // a LocationLink
    at.uri = string_member(*first, "targetUri");
    // The selection range covers the name; "targetRange" would start at the whole definition,
    // perhaps at a comment above it.
    json::Value start = position_of(*first, "targetSelectionRange");
    at.line = unsigned_member(start, "line");
    at.character = unsigned_member(start, "character");
  } else {
    at = reference_from(*first);
  }
  if (at.uri.empty()) return std::optional<ReferenceLocation>();
  return std::optional<ReferenceLocation>(std::move(at));
}

Result<std::vector<IncomingCall>> incoming_calls(LspClient& client, const json::Value& item) {
  Result<json::Value> result = client.request("callHierarchy/incomingCalls", {{"item", item}});
  if (!result) return result.error();
  std::vector<IncomingCall> calls;
  if (!result->is_array()) return calls;
  for (json::Value& entry : *result) {
    if (!entry.is_object()) continue;
    auto from = entry.find("from");
    if (from == entry.end() || !from->is_object()) continue;
    IncomingCall call;
    call.name = string_member(*from, "name");
    call.uri = string_member(*from, "uri");
    call.kind = unsigned_member(*from, "kind");
    auto ranges = entry.find("fromRanges");
    if (ranges != entry.end() && ranges->is_array()) {
      for (const json::Value& range : *ranges) {
        if (!range.is_object()) continue;
        auto start = range.find("start");
        if (start != range.end() && start->is_object()) {
          call.lines.push_back(unsigned_member(*start, "line"));
        }
      }
    }
    // Moved last, since the name, URI and kind above are read from the same object.
    call.from = std::move(*from);
    calls.push_back(std::move(call));
  }
  return calls;
}

namespace {

// Starts from zeros and fills in what is there, so a missing range, end or number stays 0 and the
// caller cannot tell it from a real 0.
TextRange range_from(const json::Value& holder, const char* key) {
  TextRange range;
  if (!holder.is_object()) return range;
  auto it = holder.find(key);
  if (it == holder.end() || !it->is_object()) return range;
  auto point = [&](const char* end, uint64_t& line, uint64_t& character) {
    auto at = it->find(end);
    if (at == it->end() || !at->is_object()) return;
    line = unsigned_member(*at, "line");
    character = unsigned_member(*at, "character");
  };
  point("start", range.start_line, range.start_character);
  point("end", range.end_line, range.end_character);
  return range;
}

std::vector<DocumentSymbol> document_symbols_from(const json::Value& list) {
  std::vector<DocumentSymbol> symbols;
  if (!list.is_array()) return symbols;
  for (const json::Value& entry : list) {
    // Entries of the flat form carry a "location" instead of a "range" and are dropped here, which
    // is why a flat answer gives an empty list.
    if (!entry.is_object() || !entry.contains("range")) continue;
    DocumentSymbol symbol;
    symbol.name = string_member(entry, "name");
    symbol.kind = unsigned_member(entry, "kind");
    symbol.range = range_from(entry, "range");
    symbol.selection = range_from(entry, "selectionRange");
    if (auto children = entry.find("children"); children != entry.end()) {
      // The recursion ends at symbols without "children"; a value that is no list gives none
      // through the check at the top.
      symbol.children = document_symbols_from(*children);
    }
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

}  // namespace

// Characters count only when the lines are equal. The range 2:4 to 5:1 holds 2:4, 3:0 and 5:1, but
// neither 2:3 nor 5:2.
bool range_holds(const TextRange& range, uint64_t line, uint64_t character) {
  auto before = [](uint64_t l1, uint64_t c1, uint64_t l2, uint64_t c2) {
    return l1 < l2 || (l1 == l2 && c1 <= c2);
  };
  return before(range.start_line, range.start_character, line, character) &&
         before(line, character, range.end_line, range.end_character);
}

Result<std::vector<OutgoingCall>> outgoing_calls(LspClient& client, const json::Value& item) {
  Result<json::Value> result = client.request("callHierarchy/outgoingCalls", {{"item", item}});
  if (!result) return result.error();
  std::vector<OutgoingCall> calls;
  if (!result->is_array()) return calls;
  for (json::Value& entry : *result) {
    if (!entry.is_object()) continue;
    auto to = entry.find("to");
    if (to == entry.end() || !to->is_object()) continue;
    OutgoingCall call;
    if (auto ranges = entry.find("fromRanges"); ranges != entry.end() && ranges->is_array()) {
      for (const json::Value& range : *ranges) {
        // range_from() looks its range up by key, so the bare range is wrapped in an object.
        // Unlike in incoming_calls(), a malformed one is kept as zeros, so `ranges` matches
        // "fromRanges" in length.
        json::Value holder = {{"range", range}};
        call.ranges.push_back(range_from(holder, "range"));
      }
    }
    call.to = std::move(*to);
    calls.push_back(std::move(call));
  }
  return calls;
}

Result<std::vector<DocumentSymbol>> document_symbols(LspClient& client, const std::string& uri) {
  Result<json::Value> answered =
      client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
  if (!answered) return answered.error();
  return document_symbols_from(*answered);
}

// Sends the same request as document_symbols(), but only for the wait: request() gives back
// control with the answer or a failure, and a failure is passed on to the caller of
// open_document().
Result<Done> wait_until_parsed(LspClient& client, const std::string& uri) {
  Result<json::Value> answered =
      client.request("textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
  if (!answered) return answered.error();
  return Done{};
}

}  // namespace engine
