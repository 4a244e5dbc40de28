#include "engine/call_graph.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/call_edges.h"
#include "engine/regular_file.h"
#include "engine/thread_budget.h"
#include "engine/tree_walk.h"
#include "json/json_writer.h"

namespace engine {

namespace {

using Fingerprint = unsigned __int128;

bool is_script_extension(std::string_view extension) {
  return extension == "ts" || extension == "tsx" || extension == "js" || extension == "jsx";
}

// tsconfig.json, jsconfig.json and tsconfig.*.json: they decide what a project holds.
bool is_project_config_name(std::string_view name) {
  if (name == "tsconfig.json" || name == "jsconfig.json") return true;
  constexpr std::string_view PREFIX = "tsconfig.", SUFFIX = ".json";
  return name.size() > PREFIX.size() + SUFFIX.size() && name.substr(0, PREFIX.size()) == PREFIX &&
         name.substr(name.size() - SUFFIX.size()) == SUFFIX;
}

// The files whose changes make a cached graph stale.
bool is_fingerprinted_file(const WalkEntry& entry) {
  return entry.is_regular_file &&
         (is_script_extension(file_extension(entry.name)) || is_project_config_name(entry.name));
}

// True when a component of `path` below `root` is named node_modules.
bool below_dependency_folder(const std::string& root, const std::string& path) {
  std::string_view rest = std::string_view(path).substr(std::min(root.size(), path.size()));
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t slash = rest.find('/', i);
    if (slash == std::string_view::npos) slash = rest.size();
    if (rest.substr(i, slash - i) == "node_modules") return true;
    i = slash + 1;
  }
  return false;
}

// Opens `path` in the session when it can be read; an unreadable file is left closed.
Result<Done> open_if_readable(LspClient& client, const std::string& path) {
  Result<std::string> text = read_file_bytes(path);
  if (!text) return Done{};
  return open_document(client, path, std::move(*text));
}

// True when `text`, lower-cased as match_score lower-cases, contains `lowered_query` (itself
// lower-cased so). A text that is not valid UTF-8 is read with its bad bytes replaced.
bool contains_lowered(std::string_view text, std::string_view lowered_query) {
  if (is_ascii(text)) {
    // ASCII lower-cases to ASCII: a query with other characters cannot occur.
    if (!is_ascii(lowered_query)) return false;
    auto found = std::search(text.begin(), text.end(),
                             std::boyer_moore_horspool_searcher(
                                 lowered_query.begin(), lowered_query.end(),
                                 [](char c) { return std::hash<char>()(ascii_lower(c)); },
                                 [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }));
    return found != text.end();
  }
  std::string lowered = is_valid_utf8(text) ? unicode_lower(text) : unicode_lower(lossy_utf8(text));
  return lowered.find(lowered_query) != std::string::npos;
}

// Opens the files for_each_matching_file() names; `opened` receives their canonical paths.
Result<Done> open_matching_files(LspClient& client, const std::string& root,
                                 const std::string& query, std::set<std::string>& opened) {
  Result<Done> outcome = Done{};
  for_each_matching_file(root, query, [&](const std::string& path, std::string_view text) {
    std::string canonical = canonical_or_given(path);
    if (!opened.insert(canonical).second) return true;  // reached again through a link
    outcome = open_document(client, canonical, std::string(text));
    return bool(outcome);
  });
  return outcome;
}

CallGraph empty_graph(std::string symbol, uint64_t depth, std::string_view provider,
                      bool truncated) {
  return CallGraph{std::move(symbol), depth, std::string(provider), {}, truncated};
}

struct SymbolCandidate {
  SymbolInfo info;
  int32_t score = 0;
};

// True when `a` ranks above the current best `b`: the higher score; among equal scores a
// name spelled exactly as the query (letter case included), then the shorter name, then
// the later entry.
bool ranks_above(const SymbolCandidate& a, const SymbolCandidate& b, std::string_view query) {
  if (a.score != b.score) return a.score > b.score;
  bool a_exact = a.info.name == query, b_exact = b.info.name == query;
  if (a_exact != b_exact) return a_exact;
  return a.info.name.size() <= b.info.name.size();
}

std::optional<SymbolCandidate> best_candidate(const std::vector<SymbolInfo>& symbols,
                                              const std::string& query) {
  std::optional<SymbolCandidate> best;
  for (const SymbolInfo& info : symbols) {
    if (info.name.empty() || info.uri.empty()) continue;
    int32_t score = match_score(info.name, query);
    if (score <= 0) continue;
    SymbolCandidate candidate{info, score};
    if (!best || ranks_above(candidate, *best, query)) best = std::move(candidate);
  }
  return best;
}

// The memory the cached graphs may take, keys included; the least recently used graph is
// dropped first (and computed again when it is asked for).
constexpr std::size_t CALL_GRAPH_CACHE_BYTES = std::size_t{64} << 20;

// The memory an entry takes: its texts and the records that hold them.
std::size_t cached_graph_bytes(const std::string& key, const CallGraph& graph) {
  std::size_t bytes = sizeof(std::pair<Fingerprint, CallGraph>) + 2 * key.size() +
                      graph.symbol.size() + graph.provider.size();
  for (const CallEdge& edge : graph.calls) {
    bytes += sizeof(CallEdge) + edge.caller.size() + edge.callee.size() + edge.file.size();
  }
  return bytes;
}

// Process-wide store of computed graphs, keyed by "{root}|{symbol}|{depth}" (followed by
// "|call_hierarchy" in that mode) and guarded by the project fingerprint. Safe from any
// thread: one mutex guards the map and is held only to copy an entry in or out. Entries are
// replaced, and the least recently used are dropped beyond CALL_GRAPH_CACHE_BYTES.
class CallGraphCache {
 public:
  std::optional<CallGraph> find(const std::string& key, Fingerprint fingerprint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (damaged_) return std::nullopt;
    try {
      auto* entry = entries_.find(key);
      if (!entry || entry->first != fingerprint) return std::nullopt;
      return entry->second;
    } catch (...) {
      damaged_ = true;
      return std::nullopt;
    }
  }

  void store(const std::string& key, Fingerprint fingerprint, const CallGraph& graph) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (damaged_) return;
    try {
      entries_.store(key, {fingerprint, graph}, cached_graph_bytes(key, graph));
    } catch (...) {
      // A half-done update is not trusted: from now on every lookup misses.
      damaged_ = true;
    }
  }

 private:
  std::mutex mutex_;
  bool damaged_ = false;
  LruMap<std::pair<Fingerprint, CallGraph>> entries_{CALL_GRAPH_CACHE_BYTES};
};

CallGraphCache& call_graph_cache() {
  static CallGraphCache cache;
  return cache;
}

// Admission of uncached computations: at most `limit` run at once, and at most one per key,
// so that identical queries wait for the first and then find its graph in the cache.
// Waiting holds no lock (a condition variable's wait releases it).
class ComputationGate {
 public:
  explicit ComputationGate(unsigned limit) : limit_(limit) {}

  // Blocks until the computation for `key` may start; true when it had to wait.
  bool enter(const std::string& key) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool waited = false;
    while (running_.size() >= limit_ || running_.count(key)) {
      waited = true;
      turn_.wait(lock);
    }
    running_.insert(key);
    return waited;
  }

  void leave(const std::string& key) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_.erase(key);
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  unsigned limit_;
  std::set<std::string> running_;
};

ComputationGate& computation_gate() {
  static ComputationGate gate(concurrent_computation_limit());
  return gate;
}

// A turn at the gate, given back on every path.
class GateTurn {
 public:
  explicit GateTurn(std::string key)
      : key_(std::move(key)), waited_(computation_gate().enter(key_)) {}
  ~GateTurn() { computation_gate().leave(key_); }
  GateTurn(const GateTurn&) = delete;
  GateTurn& operator=(const GateTurn&) = delete;
  bool waited() const { return waited_; }

 private:
  std::string key_;
  bool waited_;
};

}  // namespace

bool is_script_file(const WalkEntry& entry) {
  return entry.is_regular_file && is_script_extension(file_extension(entry.name));
}

std::optional<std::string> first_script_file(const std::string& root) {
  std::optional<std::string> first;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_script_file(entry)) return true;
    if (!below_dependency_folder(root, entry.path)) {
      first = entry.path;
      return false;
    }
    if (!first) first = entry.path;
    return true;
  });
  return first;
}

void for_each_matching_file(
    const std::string& root, const std::string& query,
    const std::function<bool(const std::string& path, std::string_view text)>& visit) {
  std::string lowered_query = unicode_lower(query);
  ReadBuffer buffer;  // one for the walk: a FIFO or device in place of a file is skipped
  uint64_t bytes = 0;
  std::size_t files = 0;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_script_file(entry) || below_dependency_folder(root, entry.path)) return true;
    Result<std::optional<std::string_view>> text = read_regular_file(entry.path, buffer);
    if (!text || !*text || !contains_lowered(**text, lowered_query)) return true;
    if (bytes + (*text)->size() > MATCHING_FILES_MAX_BYTES) return false;
    bytes += (*text)->size();
    return visit(entry.path, **text) && ++files < MATCHING_FILES_MAX_COUNT;
  });
}

unsigned concurrent_computation_limit() {
  return std::max(1u, std::min(8u, usable_processors() / 2));
}

Fingerprint project_fingerprint(const std::string& root) {
  Fingerprint v = 0xcbf29ce484222325ULL;
  const Fingerprint prime = 0x100000001b3ULL;
  walk_tree(root, [&](const WalkEntry& entry) {
    if (!is_fingerprinted_file(entry)) return true;
    struct stat st;
    if (::stat(entry.path.c_str(), &st) != 0) return true;
    if (st.st_mtim.tv_sec >= 0) {
      Fingerprint m = static_cast<Fingerprint>(st.st_mtim.tv_sec) * 1000 +
                      static_cast<Fingerprint>(st.st_mtim.tv_nsec / 1000000);
      v ^= m * prime;
    }
    v = (v << 13) | (v >> 115);
    v ^= static_cast<Fingerprint>(static_cast<uint64_t>(st.st_size));
    return true;
  });
  return v;
}

int32_t match_score(std::string_view name, std::string_view query) {
  std::string nl = unicode_lower(name);
  std::string ql = unicode_lower(query);
  int32_t d = static_cast<int32_t>(nl.size()) - static_cast<int32_t>(ql.size());
  if (d < 0) d = -d;
  int32_t base = 0;
  if (nl == ql) {
    base = 20000;
  } else if (nl.compare(0, ql.size(), ql) == 0) {
    base = 10000;
  } else if (nl.find(ql) != std::string::npos) {
    base = 1000;
  } else {
    return 0;
  }
  return base - d;
}

namespace {

// A server that has the projects for a query open.
struct Session {
  LspClient client;
  std::set<std::string> opened;  // canonical paths of the open documents
};

bool offers_call_hierarchy(const json::Value& capabilities) {
  auto it = capabilities.find("callHierarchyProvider");
  return it != capabilities.end() && !it->is_null() && *it != false;
}

// Opens `path` in the session unless it is open already.
Result<Done> open_once(Session& session, const std::string& path) {
  if (!session.opened.insert(path).second) return Done{};
  return open_if_readable(session.client, path);
}

// Starts the server for `root`, opens the files that mention `query` (the first script file
// `first_file` when none does) and fails with NO_CALL_HIERARCHY_TEXT when
// `needs_call_hierarchy` and the server does not offer it.
Result<Session> open_session(const std::string& root, const std::string& query,
                             const std::string& first_file, const ServerLaunch& launch,
                             bool needs_call_hierarchy) {
  Result<LspClient> started = start_typescript_server(root, launch);
  if (!started) return started.error();
  // The session ends (server group killed and reaped) when the client goes out of scope.
  Session session{std::move(started.value()), {}};
  Result<json::Value> capabilities = initialize_session(session.client, root, needs_call_hierarchy);
  if (!capabilities) return capabilities.error();
  if (needs_call_hierarchy && !offers_call_hierarchy(*capabilities)) {
    return Error{std::string(NO_CALL_HIERARCHY_TEXT)};
  }
  // The server knows only the projects of open documents: the files that mention the query
  // bring in every project that may hold a caller; without one, the first script file.
  if (Result<Done> ok = open_matching_files(session.client, root, query, session.opened); !ok) {
    return ok.error();
  }
  if (session.opened.empty()) {
    if (Result<Done> ok = open_once(session, canonical_or_given(first_file)); !ok) {
      return ok.error();
    }
  }
  return session;
}

// The best workspace symbol for `query`, its file opened; none when nothing matches.
Result<std::optional<SymbolInfo>> choose_symbol(Session& session, const std::string& query) {
  Result<std::vector<SymbolInfo>> symbols = query_workspace_symbols(session.client, query);
  if (!symbols) return symbols.error();
  std::optional<SymbolCandidate> best = best_candidate(*symbols, query);
  if (!best) return std::optional<SymbolInfo>();
  std::string symbol_file = uri_to_path(best->info.uri);
  if (Result<Done> ok = open_once(session, symbol_file); !ok) return ok.error();
  return std::optional<SymbolInfo>(std::move(best->info));
}

// The (caller, file, line) of the edges found so far.
using EdgeKeys = std::set<std::tuple<std::string, std::string, uint64_t>>;

// Adds `edge` unless one of equal (caller, file, line) is there already: the first is kept.
// False, adding nothing, when `edge` is new and `edges` holds `limit` edges already.
bool add_edge(std::vector<CallEdge>& edges, EdgeKeys& seen, CallEdge edge,
              std::size_t limit = SIZE_MAX) {
  auto key = std::make_tuple(edge.caller, edge.file, edge.line);
  if (seen.count(key)) return true;
  if (edges.size() >= limit) return false;
  seen.insert(std::move(key));
  edges.push_back(std::move(edge));
  return true;
}

void sort_edges(std::vector<CallEdge>& edges) {
  std::stable_sort(edges.begin(), edges.end(), [](const CallEdge& a, const CallEdge& b) {
    return std::tie(a.caller, a.file, a.line) < std::tie(b.caller, b.file, b.line);
  });
}

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The length of the UTF-8 sequence that `lead` starts, taken from the lead byte alone (the
// lines come from files and need not be valid UTF-8).
std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The byte offset in `line` of the UTF-16 column `column` (the line's length past its end).
std::size_t byte_of_utf16_column(std::string_view line, uint64_t column) {
  std::size_t i = 0;
  for (uint64_t units = 0; i < line.size() && units < column;) {
    std::size_t length = utf8_length(static_cast<unsigned char>(line[i]));
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return std::min(i, line.size());
}

uint64_t utf16_column_of_byte(std::string_view line, std::size_t byte) {
  uint64_t units = 0;
  for (std::size_t i = 0; i < byte && i < line.size();) {
    std::size_t length = utf8_length(static_cast<unsigned char>(line[i]));
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

// Lines of the declaration searched for its name after the declaration's start.
constexpr uint64_t NAME_SEARCH_LINES = 32;

// The position of `name` as a whole word at or after (`line`, `character`) in the file
// `path`: the server reports a declaration by its start ("export function f"), and asked
// there about call hierarchy it answers nothing. The position as given when the name is
// not found.
std::pair<uint64_t, uint64_t> name_position(const std::string& path, uint64_t line,
                                            uint64_t character, const std::string& name) {
  Result<std::string> text = read_file_bytes(path);
  if (!text || name.empty()) return {line, character};
  std::string_view rest = *text;
  for (uint64_t i = 0; i < line; ++i) {
    std::size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return {line, character};
    rest.remove_prefix(nl + 1);
  }
  for (uint64_t l = line; l <= line + NAME_SEARCH_LINES && !rest.empty(); ++l) {
    std::size_t nl = rest.find('\n');
    std::string_view text_line = rest.substr(0, nl);
    std::size_t from = l == line ? byte_of_utf16_column(text_line, character) : 0;
    for (std::size_t at = text_line.find(name, from); at != std::string_view::npos;
         at = text_line.find(name, at + 1)) {
      bool starts = at == 0 || !is_identifier_byte(text_line[at - 1]);
      std::size_t after = at + name.size();
      bool ends = after >= text_line.size() || !is_identifier_byte(text_line[after]);
      if (starts && ends) return {l, utf16_column_of_byte(text_line, at)};
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return {line, character};
}

// What identifies an item once met: its document and the position of its name.
std::string item_identity(const json::Value& item) {
  json::Value identity = json::Value::object();
  for (const char* key : {"uri", "name", "selectionRange"}) {
    auto it = item.find(key);
    if (it != item.end()) identity[key] = *it;
  }
  return json::write_compact(identity);
}

struct Callee {
  json::Value item;
  std::string name;
};

// What a call-hierarchy walk has found so far.
struct HierarchyWalk {
  std::vector<CallEdge> edges;
  EdgeKeys seen;
  std::set<std::string> met;  // items asked about, or queued to be
  std::vector<Callee> level;  // the items to ask about next
};

// True when `call` comes from the top level of a file rather than from a function.
bool is_whole_file(const IncomingCall& call) {
  return call.kind == SYMBOL_KIND_FILE || call.kind == SYMBOL_KIND_MODULE || call.name.empty();
}

// Adds an edge for each site of `call`, a call of `callee`. False when a new edge would pass
// CALL_HIERARCHY_MAX_EDGES: that one and the sites after it are left out.
bool add_call_sites(const std::string& root, const IncomingCall& call, const std::string& callee,
                    HierarchyWalk& walk) {
  std::string caller = is_whole_file(call) ? std::string(MODULE_CALLER) : call.name;
  std::string file = relative_to_root(root, uri_to_path(call.uri));
  for (uint64_t call_line : call.lines) {
    if (!add_edge(walk.edges, walk.seen, CallEdge{caller, callee, file, call_line + 1},
                  CALL_HIERARCHY_MAX_EDGES)) {
      return false;
    }
  }
  return true;
}

// Asks who calls the items of `walk.level`, level by level for at most `levels` levels, and
// adds an edge per call site; a caller not met before is asked about on the next level.
// True when CALL_HIERARCHY_MAX_EDGES cut the walk short; otherwise `walk.level` ends as the
// callers found on the last level, not asked about.
Result<bool> follow_callers(LspClient& client, const std::string& root, uint64_t levels,
                            HierarchyWalk& walk) {
  for (uint64_t n = 1; n <= levels && !walk.level.empty(); ++n) {
    std::vector<Callee> next;
    for (const Callee& callee : walk.level) {
      Result<std::vector<IncomingCall>> calls = incoming_calls(client, callee.item);
      if (!calls) return calls.error();
      for (IncomingCall& call : *calls) {
        if (!add_call_sites(root, call, callee.name, walk)) return true;
        if (!is_whole_file(call) && walk.met.insert(item_identity(call.from)).second) {
          next.push_back({std::move(call.from), call.name});
        }
      }
    }
    walk.level = std::move(next);
  }
  return false;
}

// True when an item of `level` has callers.
Result<bool> any_has_callers(LspClient& client, const std::vector<Callee>& level) {
  for (const Callee& callee : level) {
    Result<std::vector<IncomingCall>> calls = incoming_calls(client, callee.item);
    if (!calls) return calls.error();
    if (!calls->empty()) return true;
  }
  return false;
}

}  // namespace

Result<CallGraph> lsp_call_graph(const std::string& root, const std::string& query, uint64_t depth,
                                 const ServerLaunch& launch) {
  bool truncated = depth > 1;
  std::optional<std::string> first_file = first_script_file(root);
  if (!first_file) return empty_graph(query, depth, CALL_GRAPH_PROVIDER, truncated);
  Result<Session> session = open_session(root, query, *first_file, launch, false);
  if (!session) return session.error();
  Result<std::optional<SymbolInfo>> best = choose_symbol(*session, query);
  if (!best) return best.error();
  if (!*best) return empty_graph(query, depth, CALL_GRAPH_PROVIDER, truncated);
  const SymbolInfo& symbol = **best;

  Result<std::vector<ReferenceLocation>> references =
      query_references(session->client, symbol.uri, symbol.line, symbol.character);
  if (!references) return references.error();
  std::vector<CallEdge> edges;
  EdgeKeys seen;
  for (const ReferenceLocation& reference : *references) {
    add_edge(edges, seen, call_edge_from_reference(root, reference, symbol.name));
  }
  sort_edges(edges);
  return CallGraph{symbol.name, depth, std::string(CALL_GRAPH_PROVIDER), std::move(edges),
                   truncated};
}

Result<CallGraph> lsp_call_hierarchy(const std::string& root, const std::string& query,
                                     uint64_t depth, const ServerLaunch& launch) {
  std::optional<std::string> first_file = first_script_file(root);
  if (!first_file) return empty_graph(query, depth, CALL_HIERARCHY_PROVIDER, false);
  Result<Session> session = open_session(root, query, *first_file, launch, true);
  if (!session) return session.error();
  Result<std::optional<SymbolInfo>> best = choose_symbol(*session, query);
  if (!best) return best.error();
  if (!*best) return empty_graph(query, depth, CALL_HIERARCHY_PROVIDER, false);
  const SymbolInfo& symbol = **best;

  auto [line, character] =
      name_position(uri_to_path(symbol.uri), symbol.line, symbol.character, symbol.name);
  Result<std::vector<json::Value>> prepared =
      prepare_call_hierarchy(session->client, symbol.uri, line, character);
  if (!prepared) return prepared.error();
  if (prepared->empty()) {
    // A re-export ("export { f } from ...") is listed like the function it names and has
    // no call hierarchy of its own: ask at the definition it leads to.
    Result<std::optional<ReferenceLocation>> definition =
        query_definition(session->client, symbol.uri, line, character);
    if (!definition) return definition.error();
    if (*definition && ((*definition)->uri != symbol.uri || (*definition)->line != line)) {
      std::string path = uri_to_path((*definition)->uri);
      if (Result<Done> ok = open_once(*session, path); !ok) return ok.error();
      prepared = prepare_call_hierarchy(session->client, (*definition)->uri, (*definition)->line,
                                        (*definition)->character);
      if (!prepared) return prepared.error();
    }
  }

  const uint64_t levels = std::clamp<uint64_t>(depth, 1, CALL_HIERARCHY_MAX_LEVELS);
  HierarchyWalk walk;
  for (json::Value& item : *prepared) {
    if (walk.met.insert(item_identity(item)).second) {
      walk.level.push_back({std::move(item), symbol.name});
    }
  }
  Result<bool> cut = follow_callers(session->client, root, levels, walk);
  if (!cut) return cut.error();
  bool truncated = *cut;
  if (!truncated) {
    // Past the last level: truncated only when a function not asked about has callers.
    Result<bool> deeper = any_has_callers(session->client, walk.level);
    if (!deeper) return deeper.error();
    truncated = *deeper;
  }
  sort_edges(walk.edges);
  return CallGraph{symbol.name, depth, std::string(CALL_HIERARCHY_PROVIDER), std::move(walk.edges),
                   truncated};
}

Result<CallGraph> call_graph_with(const std::string& root, const std::string& symbol,
                                  uint64_t depth, const ServerLaunch& launch, CallGraphMode mode) {
  std::string_view trimmed = is_valid_utf8(symbol) ? trim_white_space(symbol) : symbol;
  bool textual = mode == CallGraphMode::textual;
  if (trimmed.empty()) {
    return empty_graph("", depth, textual ? CALL_GRAPH_PROVIDER : CALL_HIERARCHY_PROVIDER, false);
  }
  std::string query(trimmed);
  Fingerprint fingerprint = project_fingerprint(root);
  std::string key = root + "|" + query + "|" + std::to_string(depth);
  if (!textual) key += "|call_hierarchy";
  if (std::optional<CallGraph> cached = call_graph_cache().find(key, fingerprint)) return *cached;
  GateTurn turn(key);
  // Another computation of this query may have stored its graph since the look above, and
  // the tree may have changed while this one waited for its turn.
  if (turn.waited()) fingerprint = project_fingerprint(root);
  if (std::optional<CallGraph> cached = call_graph_cache().find(key, fingerprint)) return *cached;
  Result<CallGraph> graph = textual ? lsp_call_graph(root, query, depth, launch)
                                    : lsp_call_hierarchy(root, query, depth, launch);
  if (!graph) return graph;
  call_graph_cache().store(key, fingerprint, *graph);
  return graph;
}

Result<CallGraph> call_graph(const std::string& root, const std::string& symbol, uint64_t depth,
                             CallGraphMode mode) {
  return call_graph_with(root, symbol, depth, ServerLaunch{}, mode);
}

std::string detect_tree_language(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "java";
  bool found = false;
  walk_tree(root, WalkOptions{.follow_directory_links = true}, [&](const WalkEntry& entry) {
    found = !entry.is_directory && is_script_extension(file_extension(entry.name));
    return !found;
  });
  return found ? "typescript" : "java";
}

}  // namespace engine
