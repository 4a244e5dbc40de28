#include "engine/call_hierarchy.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/call_edges.h"
#include "engine/caller_session.h"
#include "engine/edge_list.h"
#include "engine/import_aliases.h"
#include "engine/name_position.h"
#include "engine/script_files.h"
#include "engine/warm_servers.h"
#include "json/json_writer.h"

namespace engine {

namespace {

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
  std::map<std::string, uint64_t> unresolved;  // by the name of an item asked about
};

// Keeps the count of unresolved calls that the server gives in `item`'s "data" for its name.
void note_unresolved(const Callee& callee, HierarchyWalk& walk) {
  auto data = callee.item.find("data");
  if (data == callee.item.end() || !data->is_object()) return;
  auto count = data->find("unresolved");
  if (count != data->end() && count->is_number_unsigned()) {
    walk.unresolved.emplace(callee.name, count->get<uint64_t>());
  }
}

// `graph` with the sum of the unresolved calls met, for a server that counts them.
CallGraph with_unresolved(const LanguageServer& server, CallGraph graph,
                          const HierarchyWalk& walk) {
  if (!server.counts_unresolved) return graph;
  uint64_t sum = 0;
  for (const auto& [name, count] : walk.unresolved) sum += count;
  graph.unresolved = sum;
  return graph;
}

// True when `call` comes from the top level of a file rather than from a function: an item
// of a file's or module's kind, without a name, or named after its own file (as a server
// names the top level of a CommonJS file).
bool is_whole_file(const IncomingCall& call) {
  if (call.kind == SYMBOL_KIND_FILE || call.kind == SYMBOL_KIND_MODULE || call.name.empty()) {
    return true;
  }
  std::string path = uri_to_path(call.uri);
  auto slash = path.rfind('/');
  return (slash == std::string::npos ? path : path.substr(slash + 1)) == call.name;
}

// Adds an edge at `level` for each site of `call`, a call of `callee`. False when a new
// edge would pass CALL_HIERARCHY_MAX_EDGES: that one and the sites after it are left out.
bool add_call_sites(const std::string& root, const IncomingCall& call, const std::string& callee,
                    uint64_t level, HierarchyWalk& walk) {
  std::string caller = is_whole_file(call) ? std::string(MODULE_CALLER) : call.name;
  std::string file = relative_to_root(root, uri_to_path(call.uri));
  for (uint64_t call_line : call.lines) {
    if (!add_edge(walk.edges, walk.seen, CallEdge{caller, callee, file, call_line + 1, level},
                  CALL_HIERARCHY_MAX_EDGES)) {
      return false;
    }
  }
  return true;
}

// The items to ask about for the caller `from`: those the server prepares at the caller's
// name (its "selectionRange"), as the queried symbol itself is asked. The item an incoming
// call names is not always the one its name prepares: for a function with overloads it is
// one signature, whose own callers are only those resolved to it. `from` itself when the
// position prepares nothing.
Result<std::vector<json::Value>> items_at_name(CallerSession& session, const json::Value& from) {
  std::string uri;
  if (auto it = from.find("uri"); it != from.end() && it->is_string()) uri = it->get<std::string>();
  const json::Value* start = nullptr;
  if (auto range = from.find("selectionRange"); range != from.end() && range->is_object()) {
    if (auto at = range->find("start"); at != range->end() && at->is_object()) start = &*at;
  }
  std::vector<json::Value> items;
  if (!uri.empty() && start) {
    auto number = [&](const char* key) -> uint64_t {
      auto it = start->find(key);
      return it != start->end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    };
    if (Result<Done> ok = open_once(session, uri_to_path(uri)); !ok) return ok.error();
    Result<std::vector<json::Value>> prepared =
        prepare_call_hierarchy(session.client, uri, number("line"), number("character"));
    if (!prepared) return prepared.error();
    items = std::move(*prepared);
  }
  if (items.empty()) items.push_back(from);
  return items;
}

// Queues the items of `from` not met before on `next`.
Result<Done> queue_caller(CallerSession& session, const IncomingCall& call, HierarchyWalk& walk,
                          std::vector<Callee>& next) {
  if (is_whole_file(call)) return Done{};
  std::string from = item_identity(call.from);
  if (!walk.met.insert(from).second) return Done{};
  Result<std::vector<json::Value>> items = items_at_name(session, call.from);
  if (!items) return items.error();
  for (json::Value& item : *items) {
    std::string identity = item_identity(item);
    if (identity == from || walk.met.insert(identity).second) {
      next.push_back({std::move(item), call.name});
    }
  }
  return Done{};
}

// The server finds callers only in the projects of open documents: before the callers of a
// level are asked about, the files that mention their names are opened, as the files that
// mention the query are before the first level.
Result<Done> open_callers_files(CallerSession& session, const std::string& root,
                                const std::vector<Callee>& level) {
  std::set<std::string> names;
  for (const Callee& callee : level) {
    if (!callee.name.empty()) names.insert(callee.name);
  }
  if (names.empty()) return Done{};
  return open_files_mentioning(session, root, {names.begin(), names.end()});
}

// Asks who calls the items of `walk.level`, level by level for at most `levels` levels, and
// adds an edge per call site; a caller not met before is asked about on the next level.
// True when CALL_HIERARCHY_MAX_EDGES cut the walk short; otherwise `walk.level` ends as the
// callers found on the last level, not asked about.
Result<bool> follow_callers(CallerSession& session, const std::string& root, uint64_t levels,
                            HierarchyWalk& walk) {
  for (uint64_t n = 1; n <= levels && !walk.level.empty(); ++n) {
    if (n > 1) {
      if (Result<Done> ok = open_callers_files(session, root, walk.level); !ok) return ok.error();
    }
    std::vector<Callee> next;
    for (const Callee& callee : walk.level) {
      note_unresolved(callee, walk);
      Result<std::vector<IncomingCall>> calls =
          incoming_calls_through_aliases(session.client, session.server, callee.item);
      if (!calls) return calls.error();
      for (IncomingCall& call : *calls) {
        if (!add_call_sites(root, call, callee.name, n, walk)) return true;
        if (Result<Done> ok = queue_caller(session, call, walk, next); !ok) return ok.error();
      }
    }
    walk.level = std::move(next);
  }
  return false;
}

// True when an item of `level` has callers.
Result<bool> any_has_callers(LspClient& client, const LanguageServer& server,
                             const std::vector<Callee>& level) {
  for (const Callee& callee : level) {
    Result<std::vector<IncomingCall>> calls =
        incoming_calls_through_aliases(client, server, callee.item);
    if (!calls) return calls.error();
    if (!calls->empty()) return true;
  }
  return false;
}

// For an answer without callers: the declaration at `uri` and `line` (0-based) with the
// count of the files other than its own that would be opened for `query`, that is that
// contain its text; none when no other file does.
std::optional<UncalledDeclaration> uncalled_declaration(const LanguageServer& server,
                                                        const std::string& root,
                                                        const std::string& query,
                                                        const std::string& uri, uint64_t line) {
  std::string declaration = canonical_or_given(uri_to_path(uri));
  uint64_t others = 0;
  for_each_matching_file(server, root, query, [&](const std::string& path, std::string_view) {
    if (canonical_or_given(path) != declaration) ++others;
    return true;
  });
  if (others == 0) return std::nullopt;
  return UncalledDeclaration{relative_to_root(root, declaration), line + 1, others};
}

Result<CallGraph> walk_callers(const LanguageServer& server, const std::string& root,
                               const std::string& query, uint64_t depth, CallerSession& session);

// The TypeScript server turns off its language service for a configured project whose
// JavaScript files pass its size limit (20 MB), and from then on answers every question
// about the project's files with "No Project": a failure that says why, not the server's
// stack.
Error explained(const LanguageServer& server, Error error) {
  if (server.language == "typescript" && error.text.rfind("LSP_INTERNAL: ", 0) == 0 &&
      error.text.find("No Project.") != std::string::npos) {
    error.text =
        "LSP_INTERNAL: the TypeScript server turned off its language service for the project "
        "of the files that mention the symbol: its JavaScript files pass the server's 20 MB "
        "limit (\"disableSizeLimit\": true in the compilerOptions of its tsconfig.json or "
        "jsconfig.json lifts it)";
  }
  return error;
}

}  // namespace

Result<CallGraph> lsp_call_hierarchy(const LanguageServer& server, const std::string& root, const std::string& query,
                                     uint64_t depth, const ServerLaunch& launch) {
  std::optional<std::string> first_file = first_script_file(server, root);
  if (!first_file) {
    return with_unresolved(server, empty_graph(query, depth, server.hierarchy_provider, false),
                           HierarchyWalk{});
  }
  Result<std::unique_ptr<WarmSession>> warm =
      take_warm_session(server, root, query, *first_file, launch);
  if (!warm) return warm.error();
  Result<CallGraph> graph = walk_callers(server, root, query, depth, (*warm)->session);
  if (!graph) return explained(server, graph.error());
  // A server that failed is not kept: its stream may be anywhere.
  keep_warm_session(server, root, launch, std::move(*warm));
  return graph;
}

namespace {

Result<CallGraph> walk_callers(const LanguageServer& server, const std::string& root,
                               const std::string& query, uint64_t depth,
                               CallerSession& session_ref) {
  CallerSession* session = &session_ref;
  Result<std::optional<SymbolInfo>> best = choose_symbol(*session, query);
  if (!best) return best.error();
  if (!*best) {
    return with_unresolved(server, empty_graph(query, depth, server.hierarchy_provider, false),
                           HierarchyWalk{});
  }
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
  Result<bool> cut = follow_callers(*session, root, levels, walk);
  if (!cut) return cut.error();
  bool truncated = *cut;
  if (!truncated) {
    // Past the last level: truncated only when a function not asked about has callers.
    if (Result<Done> ok = open_callers_files(*session, root, walk.level); !ok) return ok.error();
    Result<bool> deeper = any_has_callers(session->client, server, walk.level);
    if (!deeper) return deeper.error();
    truncated = *deeper;
  }
  sort_edges(walk.edges);
  CallGraph graph{symbol.name, depth, std::string(server.hierarchy_provider),
                  std::move(walk.edges), truncated};
  if (graph.calls.empty()) {
    graph.uncalled = uncalled_declaration(server, root, query, symbol.uri, line);
  }
  return with_unresolved(server, std::move(graph), walk);
}

}  // namespace

}  // namespace engine
