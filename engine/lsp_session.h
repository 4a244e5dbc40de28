// One session with a language server, the same for every language: starting the program
// its descriptor names, the handshake, opening documents, and the questions the call graph
// asks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/language_server.h"
#include "engine/lsp_client.h"

namespace engine {

struct SymbolInfo {
  std::string name;
  std::string uri;
  uint64_t line = 0;       // 0-based, as the server sent it
  uint64_t character = 0;  // 0-based
  uint64_t kind = 0;       // LSP SymbolKind; 0 when absent
};

struct ReferenceLocation {
  std::string uri;
  uint64_t line = 0;       // 0-based
  uint64_t character = 0;  // 0-based
};

// One caller that "callHierarchy/incomingCalls" reports: the calling item as the server gave
// it (passed back unchanged to ask for its own callers) and the zero-based lines of its
// call sites ("fromRanges"), which lie in the item's document.
struct IncomingCall {
  json::Value from;
  std::string name;   // "name" of the item; empty when absent
  std::string uri;    // "uri" of the item; empty when absent
  uint64_t kind = 0;  // LSP SymbolKind; 0 when absent
  std::vector<uint64_t> lines;
};

// LSP SymbolKind values of items that stand for a whole file rather than a function.
inline constexpr uint64_t SYMBOL_KIND_FILE = 1;
inline constexpr uint64_t SYMBOL_KIND_MODULE = 2;
// LSP SymbolKind values of what can be called.
inline constexpr uint64_t SYMBOL_KIND_CLASS = 5;
inline constexpr uint64_t SYMBOL_KIND_METHOD = 6;
inline constexpr uint64_t SYMBOL_KIND_CONSTRUCTOR = 9;
inline constexpr uint64_t SYMBOL_KIND_FUNCTION = 12;

// What is started for a session besides the descriptor, and how long its client waits.
// The service uses the defaults, except for the bounds that service_launch() lets the
// environment shorten; tests point `program` at a scripted server and shorten the bounds.
struct ServerLaunch {
  std::string program;  // empty: the descriptor's program
  std::chrono::milliseconds timeout = LSP_RESPONSE_TIMEOUT;
  std::chrono::milliseconds ceiling = LSP_SESSION_CEILING;
  std::chrono::milliseconds shutdown = LSP_SHUTDOWN_BOUND;
  std::chrono::milliseconds idle = LSP_IDLE_BOUND;  // kept between queries at most this long
};

// The variables that set the service's silence and shutdown bounds, in milliseconds. They
// are meant for tests, which would otherwise wait out the bounds users need.
inline constexpr const char* LSP_SILENCE_MS_VARIABLE = "VORN_LSP_SILENCE_MS";
inline constexpr const char* LSP_SHUTDOWN_MS_VARIABLE = "VORN_LSP_SHUTDOWN_MS";
inline constexpr const char* LSP_IDLE_MS_VARIABLE = "VORN_LSP_IDLE_MS";

// The launch the service uses: the defaults, with `timeout`, `shutdown` and `idle` taken from the
// variables above when they hold a positive decimal number of milliseconds. Read once, on
// the first call; safe from any thread.
const ServerLaunch& service_launch();

// Starts the server's program (`launch.program` when given) with the server's arguments in
// the directory `root`, in a process group of its own, standard error discarded, with
// TMPDIR naming a new folder that the client removes when the server is gone. Fails with
// "LSP_UNAVAILABLE: failed to spawn {program} (install it as the README's set-up says:
// {install hint}): {}" and the system's description ("program not found" when the program
// is not on the search path); the text names the descriptor's program.
Result<LspClient> start_language_server(const LanguageServer& server, const std::string& root,
                                        const ServerLaunch& launch = {});

// "file://" and the canonical path of `root` (the text as given when it cannot be
// canonicalised), percent-encoded.
std::string workspace_uri(const std::string& root);
// The final component of `root` as given, or "workspace" when there is none.
std::string workspace_folder_name(const std::string& root);
// "file://" and `path` with every byte except ASCII letters, digits, "-._~" and "/" written
// as "%XX" (upper-case hex).
std::string file_uri(std::string_view path);

// "initialize" (request 1) and the notification "initialized"; the server's "capabilities"
// (an empty object when it sent none). With `call_hierarchy` the client declares that it
// asks for call hierarchies (a server offers them only then) and takes document symbols in
// their hierarchical form. The server's
// initialization options go with it.
Result<json::Value> initialize_session(LspClient& client, const LanguageServer& server,
                                       const std::string& root, bool call_hierarchy = false);
// "textDocument/didOpen" of the file `path` with its content `text`, as version 1, with the
// language id the server gives its extension; for a server that parses in the background
// (LanguageServer::parses_in_background), then wait_until_parsed().
Result<Done> open_document(LspClient& client, const LanguageServer& server,
                           const std::string& path, std::string text);
// "workspace/symbol" for `query`: the entries in the server's order.
Result<std::vector<SymbolInfo>> query_workspace_symbols(LspClient& client,
                                                        const std::string& query);
// "textDocument/references" at the position (declaration excluded): the entries with a
// non-empty "uri", in the server's order.
Result<std::vector<ReferenceLocation>> query_references(LspClient& client, const std::string& uri,
                                                        uint64_t line, uint64_t character);
// "textDocument/prepareCallHierarchy" at the position: the items, in the server's order
// (none for an answer that is not a list).
Result<std::vector<json::Value>> prepare_call_hierarchy(LspClient& client, const std::string& uri,
                                                        uint64_t line, uint64_t character);
// "textDocument/definition" at the position: where the first definition the server names
// starts (its name, for a LocationLink), as a ReferenceLocation; none when it names none.
Result<std::optional<ReferenceLocation>> query_definition(LspClient& client, const std::string& uri,
                                                          uint64_t line, uint64_t character);
// "callHierarchy/incomingCalls" for `item`: the callers, in the server's order (entries
// without an object "from" left out).
Result<std::vector<IncomingCall>> incoming_calls(LspClient& client, const json::Value& item);

// A range of a document, zero-based, as the server sent it.
struct TextRange {
  uint64_t start_line = 0;
  uint64_t start_character = 0;
  uint64_t end_line = 0;
  uint64_t end_character = 0;
};

// True when the position lies in `range` (its end included).
bool range_holds(const TextRange& range, uint64_t line, uint64_t character);

// One callee that "callHierarchy/outgoingCalls" reports: the called item as the server gave
// it and the ranges of its call sites ("fromRanges"), in the calling item's document.
struct OutgoingCall {
  json::Value to;
  std::vector<TextRange> ranges;
};

// "callHierarchy/outgoingCalls" for `item`: the callees, in the server's order (entries
// without an object "to" left out).
Result<std::vector<OutgoingCall>> outgoing_calls(LspClient& client, const json::Value& item);

// A symbol of a document and the symbols inside it, as "textDocument/documentSymbol"
// gives them (DocumentSymbol form).
struct DocumentSymbol {
  std::string name;
  uint64_t kind = 0;
  TextRange range;      // all of it
  TextRange selection;  // its name
  std::vector<DocumentSymbol> children;
};

// "textDocument/documentSymbol" for the open document `uri`: its symbols in the
// hierarchical form (an answer in the flat form, or none, gives none).
Result<std::vector<DocumentSymbol>> document_symbols(LspClient& client, const std::string& uri);

// "textDocument/documentSymbol" for the open document `uri`, its answer left aside: a server
// that parses documents in the background answers it once the document is parsed (and
// indexed, for "workspace/symbol").
Result<Done> wait_until_parsed(LspClient& client, const std::string& uri);

}  // namespace engine
