// The engine: synchronous operations on source trees, files and a language server.
//
// Every operation takes texts and paths and returns a record by value, or an Error whose
// text is the display text the adapter reports. Nothing here throws across this header,
// and no Asio or JSON type appears in it. All operations block the calling thread; the
// adapter runs them on its blocking pool. Unless a comment says otherwise an operation
// shares no state and may run on any number of threads at once.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

// The failures a caller answers apart from the others. Only the language-server bridge
// sets a kind; every other failure is `other`.
enum class ErrorKind {
  other,
  server_unavailable,  // the language server could not be started ("LSP_UNAVAILABLE: ")
  server_timeout,      // it fell silent or ended before answering ("LSP_TIMEOUT: ")
  no_call_hierarchy,   // it offers no call hierarchy (NO_CALL_HIERARCHY_TEXT)
};

// A failure: its display text, and its kind where a caller must tell it apart.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::other;
};

// A subset of std::expected (C++23), with the same spelling.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// The value of a success that carries none: an operation that only succeeds or fails
// returns Result<Done>, the one form of failure as a value across the engine and adapter.
using Done = std::monostate;

// A map whose entries stay within a byte budget: storing drops the least recently used
// entries until the rest fit, and an entry larger than the whole budget is not kept. The
// caller gives each entry's size, its key included. Not thread-safe; its owner locks.
template <class Value>
class LruMap {
 public:
  explicit LruMap(std::size_t budget) : budget_(budget) {}
  LruMap(const LruMap&) = delete;
  LruMap& operator=(const LruMap&) = delete;

  // The entry of `key`, now the most recently used; nullptr when there is none.
  Value* find(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->value;
  }

  // Replaces the entry of `key`.
  void store(std::string key, Value value, std::size_t bytes) {
    erase(key);
    if (bytes > budget_) return;
    while (bytes_ + bytes > budget_) erase(order_.back().key);
    order_.push_front(Entry{std::move(key), std::move(value), bytes});
    index_.emplace(order_.front().key, order_.begin());
    bytes_ += bytes;
  }

  void erase(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return;
    auto entry = found->second;
    index_.erase(found);
    bytes_ -= entry->bytes;
    order_.erase(entry);
  }

  std::size_t bytes() const { return bytes_; }
  std::size_t size() const { return index_.size(); }

  // The most recently used entry whose value satisfies `pred`, or nullptr. Leaves the order
  // as it is.
  template <class Pred>
  const Value* most_recent_where(Pred pred) const {
    for (const Entry& entry : order_) {
      if (pred(entry.value)) return &entry.value;
    }
    return nullptr;
  }

 private:
  struct Entry {
    std::string key;
    Value value;
    std::size_t bytes;
  };
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;  // into order_
  std::size_t budget_;
  std::size_t bytes_ = 0;
};

// The text of every failure caused by bytes that are not UTF-8.
inline constexpr std::string_view INVALID_UTF8_TEXT = "stream did not contain valid UTF-8";

// ---- Processors --------------------------------------------------------------------------

// Processors the process may keep busy: the count of its affinity mask (which a CPU set or
// `taskset` narrows), lowered to the CPU limit of its control group ("cpu.max", version 2)
// where one is set; at least 1. Read once; every pool and parallel operation is sized from
// it. Safe from any thread.
unsigned usable_processors();

// ---- Text --------------------------------------------------------------------------------

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// `text` without leading and trailing White_Space characters. REQUIRES: valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: each maximal ill-formed subsequence becomes U+FFFD (paths and
// names from the file system are reported this way).
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-case mapping of the root locale ('İ' becomes two code points, a final
// capital sigma the final small sigma). REQUIRES: valid UTF-8.
std::string unicode_lower(std::string_view text);

// `c` lower-cased when it is an ASCII capital letter, else `c`.
inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with its ASCII capital letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

// True when every byte of `text` is below 0x80.
bool is_ascii(std::string_view text);

// A code point and the number of bytes it takes in UTF-8.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point that starts at `at`. REQUIRES: `text` is valid UTF-8 and `at` is where
// one of its code points starts.
CodePoint code_point_at(std::string_view text, std::size_t at);

// The system's description of an errno value ("No such file or directory"). Safe from any
// number of threads at once.
std::string system_error_text(int error_number);

// The bytes of the memory the process may use: physical memory, or the limit of its
// control group when that is lower.
std::size_t usable_memory();

// ---- Static index ------------------------------------------------------------------------

struct SkeletonEntry {
  std::string name;
  std::string signature;  // the whole line, White_Space trimmed
  uint64_t line = 0;      // 1-based
};

struct FileSkeleton {
  std::string path;  // relative to the scan root
  std::vector<SkeletonEntry> classes;
  std::vector<SkeletonEntry> methods;
};

struct RepoMap {
  std::string root;      // as the caller passed it
  std::string language;  // always "java"
  std::vector<FileSkeleton> files;  // walk order; only files with at least one entry
};

// Walks `root` and scans every regular file with the extension "java". Fails only when a
// selected file cannot be read (the system's text) or is not UTF-8 (INVALID_UTF8_TEXT);
// then no partial map is returned. A missing root gives a map without files.
Result<RepoMap> scan_repository(const std::string& root);

// One file of a map read in place: views valid during the call that gives them.
struct MapEntryView {
  std::string_view name;
  std::string_view signature;
  uint64_t line = 0;
};
struct MapFileView {
  std::string_view path;
  std::span<const MapEntryView> classes;
  std::span<const MapEntryView> methods;
};

// Appends one file of a map to `out`. Called from several threads at once.
using MapFileWriter = std::function<void(std::string& out, const MapFileView& file)>;

// The map of scan_repository(root) as text, without its records: each file that has
// entries is written by `write` on the thread that scanned it, as soon as it is scanned, and
// the texts are given in walk order (an empty text is left out). Fails as scan_repository.
Result<std::vector<std::string>> scan_repository_written(const std::string& root,
                                                         const MapFileWriter& write);

// The map of `root` as scan_repository_written would give it, from the kept index of the
// root when a lookup keeps one (this call builds none): the texts of consecutive files in
// walk order, written on several threads, or the scan's failure. None when the root is not
// kept: scan it. Holds the index's read lock meanwhile. Blocks; any thread.
std::optional<Result<std::vector<std::string>>> write_kept_repo_map(const std::string& root,
                                                                    const MapFileWriter& write);

// Frees `map` on the process's discard thread, so that freeing a large result does not
// delay the answer.
void discard_later(RepoMap map);
// The same for the texts of a written map (scan_repository_written, write_kept_repo_map).
void discard_later(std::vector<std::string> texts);

struct SymbolHit {
  std::string symbol;
  std::string file;
  uint64_t line = 0;
  std::string signature;
  std::string kind;  // "class" or "method"
};

// The first declaration named exactly `symbol` (walk order; classes before methods within a
// file; lowest line), std::nullopt when there is none, or the scan's failure.
Result<std::optional<SymbolHit>> lookup_symbol(const std::string& root, const std::string& symbol);

struct FuzzyHit {
  std::string symbol;
  std::string file;
  uint64_t line = 0;
  std::string signature;
  std::string kind;        // "class" or "method"
  std::string match_type;  // "prefix" or "contains"
  int32_t score = 0;
};

// Declarations whose lower-cased names begin with or contain the trimmed, lower-cased
// query, ranked and cut to `limit`. A blank query gives an empty list without a scan.
Result<std::vector<FuzzyHit>> fuzzy_lookup(const std::string& root, const std::string& query,
                                           std::size_t limit);

// ---- Syntax map ---------------------------------------------------------------------------

// The declarations of Java, TypeScript, JavaScript and Python files, found by parsing them
// (tree-sitter) instead of matching lines.

// One declaration. `kind` is a static text: "class", "interface", "enum", "record",
// "annotation" (a Java @interface), "type" (a type alias), "function", "method" or
// "constructor".
struct Declaration {
  std::string_view kind;
  std::string name;       // a constructor's is its class's
  uint64_t line = 0;      // 1-based, the line of the name (after annotations and decorators)
  uint64_t column = 0;    // 0-based byte offset of the name in its line; orders one line
  uint64_t end_line = 0;  // the line where the declaration ends
  std::string container;  // the enclosing named types joined by '.', empty at top level
  std::string signature;  // the name's line, White_Space trimmed
};

struct SyntaxFile {
  std::string path;           // relative to the map's root
  std::string_view language;  // "java", "typescript", "javascript" or "python" (static)
  std::vector<Declaration> declarations;  // by line, then column
};

// A file the map left out: it could not be read (the system's text) or is not UTF-8
// (INVALID_UTF8_TEXT).
struct SkippedFile {
  std::string path;
  std::string error;
};

struct SyntaxMap {
  std::vector<SyntaxFile> files;  // by path in byte order; only files with a declaration
  std::vector<SkippedFile> skipped;  // by path
};

// Parses every regular file below `root` (links to files followed, links to directories
// not descended) whose extension is one of java; ts, tsx, mts, cts; js, jsx, mjs, cjs; py,
// leaving out directories named "node_modules" and those whose names begin with '.'. A file
// that cannot be read is listed in `skipped` and does not fail the map; a missing root gives
// an empty map. Fails only when memory runs out. Blocks; parses on up to
// max_parallel_threads() threads drawn from the process-wide helper budget.
Result<SyntaxMap> syntax_map(const std::string& root);

// A declaration with its file.
struct DeclarationMatch {
  std::string file;
  std::string_view language;
  Declaration declaration;
};

struct DeclarationLookup {
  std::vector<DeclarationMatch> matches;  // the first `limit`, files by path, then by line
  uint64_t total = 0;                     // all that matched
};

// The declarations named `symbol`; a dotted symbol "A.B.c" matches the name "c" whose
// container is "A.B" or ends with ".A.B". Served from the kept index of the root (see Kept
// index below) when it has one, else over a fresh map. Fails as syntax_map does.
Result<DeclarationLookup> syntax_lookup(const std::string& root, const std::string& symbol,
                                        std::size_t limit);

struct DeclarationFuzzyHit {
  DeclarationMatch match;
  std::string match_type;  // "prefix" or "contains"
  int32_t score = 0;
};

// fuzzy_lookup's ranking over the names of the syntax map. A blank query gives an empty
// list without a parse. Served as syntax_lookup is.
Result<std::vector<DeclarationFuzzyHit>> syntax_fuzzy_lookup(const std::string& root,
                                                             const std::string& query,
                                                             std::size_t limit);

// ---- Warmup snapshot ---------------------------------------------------------------------

// Last-write times (whole seconds since the Unix epoch) of the Java files under one root,
// keyed by path as text.
using Snapshot = std::unordered_map<std::string, uint64_t>;

// The files below the directory `dir` whose extension is "java" in any ASCII letter case,
// each with the last-write time of its own entry (a link's, not its target's; a time before
// the epoch reads as now). Paths are `dir` joined with the names below it, as UTF-8 text
// (ill-formed bytes replaced). Directory links are followed, and each directory (device and
// inode) is taken once, under the first path that reaches it depth-first in listing order.
// Fails with "read_dir failed for {dir}: {system text}" when a directory cannot be listed
// (`dir` itself included) or "read_dir entry failed: {system text}"; then no partial
// snapshot is returned. Blocks for the whole walk, which lists directories on up to eight
// threads drawn from the process-wide helper budget.
Result<Snapshot> snapshot_java_files(const std::string& dir);

// ---- Kept index -------------------------------------------------------------------------

// lookup_symbol and fuzzy_lookup keep, per root directory, what a scan of it finds and keep
// it exact with the kernel's file-system events (inotify): before an answer, every event
// already queued is applied and only what changed is read again, so an unchanged tree is not
// walked or read. A root on a file system without such events, or one whose watches cannot
// all be added, is scanned for every request as before. Writes through a shared memory map
// raise no events and are not seen until the file is next written or renamed. The indexes
// together stay within a memory budget (the smaller of a quarter of the memory the process
// may use and 1 GiB); the least recently used roots are dropped past it and rebuilt when next
// asked. Each kept root holds one inotify descriptor.

// syntax_lookup and syntax_fuzzy_lookup are served the same way by a second index of the
// root, holding the parsed declarations of the syntax map's files; a root keeps each index
// once a lookup of its mode has been asked, and both count against the one budget.
enum class KeptMode { regex, syntax };

// What the index of one root holds, for tests and benchmarks.
struct KeptRootFigures {
  bool kept = false;             // an index is kept for the root
  uint64_t builds = 0;           // full builds so far (the first and every rebuild)
  uint64_t refreshes = 0;        // requests that applied queued events or read files again
  std::size_t bytes = 0;         // memory held, as the index counts it
  std::size_t answer_bytes = 0;  // the size of the root's "repo.map" data, as estimated
};
KeptRootFigures kept_root_figures(const std::string& root, KeptMode mode = KeptMode::regex);

// Drops every kept index; the next lookup of a root builds its index anew.
void drop_kept_indexes();

// A hold on the kept index of a root in one mode, taken without waiting while the index is
// up to date: no other request is bringing it up to date and nothing has changed since it
// was (the root is the same directory, the mount table is the same, no event is queued, and
// no file of it is read before every answer). While it is held, the lookups of the holding
// thread on that root and mode answer from the index as it is, without waiting, reading a
// file or building; other threads' lookups of the root still read it, and one that must
// change it waits for the hold to end. Destroyed on the thread that took it.
class KeptIndexHold {
 public:
  struct State;
  explicit KeptIndexHold(std::unique_ptr<State> state);
  KeptIndexHold(KeptIndexHold&&) noexcept;
  KeptIndexHold& operator=(KeptIndexHold&&) = delete;
  ~KeptIndexHold();

 private:
  std::unique_ptr<State> state_;
};

// A hold on the kept index of `root` in `mode` when it can be had at once, as above; none
// when the root is not kept in that mode, is being brought up to date, has changed, or this
// thread holds one already.
std::optional<KeptIndexHold> hold_current_kept_index(const std::string& root, KeptMode mode);

// ---- Patch -------------------------------------------------------------------------------

// What identifies a file or directory to the system, whatever path names it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

// The identity of the file `path` names (links followed): what the patches of a file are
// serialised by, so every name of one file (hard links included) shares one turn.
Result<FileIdentity> identity_of_path(const std::string& path);

struct PatchResult {
  std::string target_file;
  std::string backup_file;  // empty when nothing was replaced
  uint64_t replacements = 0;
};

// Replaces every non-overlapping occurrence of `search` in the file `target` with `replace`
// after saving the old content in "{name}.patchlet.bak" beside it. Nothing is written when
// `search` does not occur. A target the process may not write, or whose path holds a NUL,
// is refused before anything is written. A target that a new file could replace without
// changing its owner, links or attributes is replaced through a rename (never half
// written); any other is rewritten in place after its backup is complete. Patches of one
// file are serialised within the process. REQUIRES: !search.empty().
Result<PatchResult> apply_search_replace(const std::string& target, const std::string& search,
                                         const std::string& replace);

// ---- Cancellation ------------------------------------------------------------------------

// The failure text of work stopped because its caller cancelled it.
inline constexpr std::string_view CANCELLED_TEXT = "CANCELLED: the call was cancelled";

// While alive, the language-server waits of the thread that made it watch `flag`: once
// another thread sets it, the waiting request fails with CANCELLED_TEXT (within about a
// tenth of a second) and its server is ended as after any failed request. A scope made
// inside another replaces it until it ends. REQUIRES: `flag` outlives the scope.
class CancelScope {
 public:
  explicit CancelScope(const std::atomic<bool>& flag);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// Whether the calling thread is inside a CancelScope whose flag is set.
bool cancel_requested();

// ---- Call graph --------------------------------------------------------------------------

struct CallEdge {
  std::string caller;
  std::string callee;
  std::string file;
  uint64_t line = 0;  // 1-based
  // In call-hierarchy mode, how far the caller is from the symbol: 1 for a direct caller,
  // 2 for a caller of one, ...; 0 in textual mode, where edges have no level.
  uint64_t level = 0;
};

// A call-hierarchy answer without callers for a symbol whose text occurs in other files:
// the declaration followed, and how many other files contain the text (the callers may be
// those of another declaration of that name, or in a project the server did not search).
struct UncalledDeclaration {
  std::string file;  // relative to the root, as edges name files
  uint64_t line = 0;  // 1-based
  uint64_t other_files_with_text = 0;
  bool operator==(const UncalledDeclaration&) const = default;
};

struct CallGraph {
  std::string symbol;
  uint64_t depth = 0;
  std::string provider;  // "ts.lsp.calls.v1"
  std::vector<CallEdge> calls;
  bool truncated = false;
  // Calls the server could not resolve that may be calls of a function asked about (a
  // missing dependency, mostly); only servers that count them set it.
  std::optional<uint64_t> unresolved = std::nullopt;
  // Set in call-hierarchy mode only, when `calls` is empty while files other than the
  // declaration's contain the symbol's text.
  std::optional<UncalledDeclaration> uncalled = std::nullopt;
};

// How callers are found: `textual` takes every reference the server reports and names the
// declaration around it by pattern; `call_hierarchy` asks the server who calls, level by
// level (provider "ts.lsp.callhierarchy.v1").
enum class CallGraphMode { textual, call_hierarchy };

// In the failure text of a `call_hierarchy` query whose server ended before it could be
// asked anything ("{program} ended before it answered "initialize": it exited with ...").
inline constexpr std::string_view ENDED_AT_START_TEXT = "ended before it answered \"initialize\"";

// The failure text of a `call_hierarchy` query when the server offers no call hierarchy.
inline constexpr std::string_view NO_CALL_HIERARCHY_TEXT =
    "LSP_UNAVAILABLE: the language server offers no call hierarchy (callHierarchyProvider)";

// The name that answers' messages give the language server that answers `mode` for
// `language` ("typescript" for "typescript", "python" for "python", "c/c++" for "c" and
// "cpp"); none when no language server answers it. The textual mode asks only
// typescript-language-server, for "typescript"; the call-hierarchy mode asks it for
// "typescript" and "javascript", pyright-langserver for "python", clangd for "c" and
// "cpp", and the Java analysis process (java/) for "java".
std::optional<std::string_view> language_server_name(std::string_view language,
                                                     CallGraphMode mode = CallGraphMode::textual);

// The languages the call-hierarchy mode answers, in the order that breaks ties in
// detect_query_language(): "typescript", "javascript", "python", "c", "cpp", "java".
std::span<const std::string_view> hierarchy_languages();

// True when the language server of `language` finds callers in `mode` (a server may offer
// only the call hierarchy).
bool finds_callers(std::string_view language, CallGraphMode mode);

// Callers of `symbol` in the project at `root`, through the language server that answers
// `mode` for `language` (language_server_name()): the direct callers in `textual`
// mode, callers up to `depth` levels in `call_hierarchy` mode. Served from a process-wide
// cache while no file the server reads or configuration (tsconfig/jsconfig) changed; the
// cache is bounded in memory and drops the least recently used graph first. Failures carry
// the bridge's code words ("LSP_UNAVAILABLE: ", "LSP_TIMEOUT: ", "LSP_INTERNAL: ") or an I/O
// text, and the ErrorKind that tells an unavailable server, a timeout and a missing call
// hierarchy from the rest. Safe to call from any number of threads.
// REQUIRES: language_server_name(language, mode) names a server.
Result<CallGraph> call_graph(const std::string& root, std::string_view language,
                             const std::string& symbol, uint64_t depth,
                             CallGraphMode mode = CallGraphMode::textual);

// What a front answers with for a graph: its text, made once for each computed graph.
using CallGraphEncoder = std::string (*)(const CallGraph& graph);

// call_graph()'s answer as the text `encode` makes of it. The text is cached with the graph,
// so a cached answer costs one copy of it; failures as call_graph(). Blocks as call_graph().
// REQUIRES: language_server_name(language, mode) names a server.
Result<std::string> encoded_call_graph(const std::string& root, std::string_view language,
                                       const std::string& symbol, uint64_t depth,
                                       CallGraphMode mode, CallGraphEncoder encode);

// The language of the first file found below `root` (directory links followed, cycles cut)
// with an extension a textual-mode language server reads ("typescript" for ts, tsx, js and
// jsx), else "java". Never fails.
std::string detect_tree_language(const std::string& root);

// The call-hierarchy language for `symbol` under `root`: among "typescript", "javascript",
// "python", "c" and "cpp", the one with the most files that contain the trimmed symbol
// among the files a call-hierarchy session would open for it (a header counts for both C
// and C++), ties going to the earlier; when no such file contains it, the first of them
// with a file below `root`; "java" when there is none. Never fails.
std::string detect_query_language(const std::string& root, const std::string& symbol);

// detect_tree_language() and detect_query_language() when their answer is known without a
// walk: remembered for the kept root's present state. None otherwise.
std::optional<std::string> known_tree_language(const std::string& root);
std::optional<std::string> known_query_language(const std::string& root,
                                                const std::string& symbol);

// encoded_call_graph()'s answer when it can be had without a computation or a walk: the
// root is kept, and the text `encode` makes is cached for the tree as it is now. None
// otherwise (a blank symbol included).
std::optional<std::string> cached_call_graph_text(const std::string& root,
                                                  std::string_view language,
                                                  const std::string& symbol, uint64_t depth,
                                                  CallGraphMode mode, CallGraphEncoder encode);

}  // namespace engine
