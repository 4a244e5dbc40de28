/*
 * Answers call graph queries from a process-wide cache and goes to a language server when the
 * cache has nothing for the tree as it stands. The entry points trim the symbol, answer a blank
 * one on the spot and pass the rest to cached_call_graph(), which looks in the cache, takes a turn
 * at the gate, looks again and then computes. A graph and its encoded text share one cache entry,
 * so a text can be added later without a new computation. cached_call_graph_text() reads the cache
 * alone: it takes no turn at the gate and computes nothing.
 */
#include "engine/call_graph.h"

#include <memory>
#include <string_view>
#include <utility>

#include "engine/call_graph_cache.h"
#include "engine/call_hierarchy.h"
#include "engine/caller_session.h"
#include "engine/computation_gate.h"
#include "engine/kept_index.h"
#include "engine/project_fingerprint.h"
#include "engine/textual_callers.h"

namespace engine {

namespace {

std::string_view trimmed_query(const std::string& symbol) {
  // The result is a view into `symbol`, so it must not outlive that string. Text that is not valid
  // UTF-8 is passed on untrimmed.
  return is_valid_utf8(symbol) ? trim_white_space(symbol) : std::string_view(symbol);
}

// The answer to a blank query, given at once and never cached.
CallGraph blank_query_graph(const LanguageServer& server, uint64_t depth, CallGraphMode mode) {
  bool textual = mode == CallGraphMode::textual;
  return empty_graph("", depth, textual ? server.textual_provider : server.hierarchy_provider,
                     false);
}

// The cache's key of a query.
std::string cache_key(const LanguageServer& server, const std::string& root,
                      const std::string& query, uint64_t depth, CallGraphMode mode) {
  std::string key = root + "|" + query + "|" + std::to_string(depth);
  // A textual key has no mode part: "/r|a|1|typescript" against "/r|a|1|call_hierarchy|typescript"
  // for the other mode. Without the difference the two graphs would replace each other.
  if (mode != CallGraphMode::textual) key += "|call_hierarchy";
  key += '|';
  key += server.language;
  return key;
}

// `entry` when it holds the text `encode` makes (or no text is asked for), else a copy of it
// with that text, stored in its place.
std::shared_ptr<const CachedGraph> with_text(const std::string& key,
                                             std::shared_ptr<const CachedGraph> entry,
                                             CallGraphEncoder encode) {
  // Encoders are compared by function address. An entry holds the text of one encoder at a time,
  // and asking with another replaces it.
  if (!encode || entry->encoder == encode) return entry;
  // Other threads may be reading the shared entry, so the text goes into a copy. Two callers that
  // get here together may each encode; the later store stays.
  auto encoded = std::make_shared<CachedGraph>(*entry);
  encoded->encoder = encode;
  encoded->text = encode(encoded->graph);
  call_graph_cache().store(key, encoded);
  return encoded;
}

// The cached entry of `query` for the tree as it is now, computed at the gate when there is
// none, with the text `encode` makes of its graph when one is given.
// REQUIRES: !query.empty().
Result<std::shared_ptr<const CachedGraph>> cached_call_graph(
    const LanguageServer& server, const std::string& root, const std::string& query, uint64_t depth,
    const ServerLaunch& launch, CallGraphMode mode, CallGraphEncoder encode) {
  bool textual = mode == CallGraphMode::textual;
  Fingerprint fingerprint = current_fingerprint(server, root);
  std::string key = cache_key(server, root, query, depth, mode);
  if (auto cached = call_graph_cache().find(key, fingerprint)) {
    return with_text(key, std::move(cached), encode);
  }
  // The turn lives until the function returns, so a computed graph is stored before the turn ends.
  GateTurn turn(key);
  // Another computation of this query may have stored its graph since the look above, and
  // the tree may have changed while this one waited for its turn.
  if (turn.waited()) fingerprint = current_fingerprint(server, root);
  if (auto cached = call_graph_cache().find(key, fingerprint)) {
    return with_text(key, std::move(cached), encode);
  }
  Result<CallGraph> graph = textual ? lsp_call_graph(server, root, query, depth, launch)
                                    : lsp_call_hierarchy(server, root, query, depth, launch);
  // A failure returns before the store, so the next query tries again.
  if (!graph) return graph.error();
  auto entry = std::make_shared<CachedGraph>();
  // This fingerprint was taken before the computation. If a script file changes meanwhile, the
  // entry carries the old value and the next lookup misses, rather than passing the graph off as
  // one of the new tree.
  entry->fingerprint = fingerprint;
  entry->graph = std::move(*graph);
  entry->encoder = encode;
  if (encode) entry->text = encode(entry->graph);
  call_graph_cache().store(key, entry);
  return std::shared_ptr<const CachedGraph>(std::move(entry));
}

}  // namespace

Result<CallGraph> call_graph_with(const LanguageServer& server, const std::string& root,
                                  const std::string& symbol, uint64_t depth,
                                  const ServerLaunch& launch, CallGraphMode mode) {
  std::string_view query = trimmed_query(symbol);
  if (query.empty()) return blank_query_graph(server, depth, mode);
  Result<std::shared_ptr<const CachedGraph>> entry =
      cached_call_graph(server, root, std::string(query), depth, launch, mode, nullptr);
  if (!entry) return entry.error();
  // The caller gets a copy, because the entry stays shared with the cache.
  return (*entry)->graph;
}

Result<CallGraph> call_graph(const std::string& root, std::string_view language,
                             const std::string& symbol, uint64_t depth, CallGraphMode mode) {
  const LanguageServer* server = find_language_server(language, mode);
  if (!server) return Error{"no language server for " + std::string(language)};
  return call_graph_with(*server, root, symbol, depth, service_launch(), mode);
}

Result<std::string> encoded_call_graph_with(const LanguageServer& server, const std::string& root,
                                            const std::string& symbol, uint64_t depth,
                                            const ServerLaunch& launch, CallGraphMode mode,
                                            CallGraphEncoder encode) {
  std::string_view query = trimmed_query(symbol);
  if (query.empty()) return encode(blank_query_graph(server, depth, mode));
  Result<std::shared_ptr<const CachedGraph>> entry =
      cached_call_graph(server, root, std::string(query), depth, launch, mode, encode);
  if (!entry) return entry.error();
  return (*entry)->text;
}

Result<std::string> encoded_call_graph(const std::string& root, std::string_view language,
                                       const std::string& symbol, uint64_t depth,
                                       CallGraphMode mode, CallGraphEncoder encode) {
  const LanguageServer* server = find_language_server(language, mode);
  if (!server) return Error{"no language server for " + std::string(language)};
  return encoded_call_graph_with(*server, root, symbol, depth, service_launch(), mode, encode);
}

std::optional<std::string> cached_call_graph_text(const std::string& root,
                                                  std::string_view language,
                                                  const std::string& symbol, uint64_t depth,
                                                  CallGraphMode mode, CallGraphEncoder encode) {
  const LanguageServer* server = find_language_server(language, mode);
  std::string_view query = trimmed_query(symbol);
  // A root without a kept generation gets nullopt, even when the cache holds its graph.
  if (!server || query.empty() || !kept_generation(root)) return std::nullopt;
  std::string key = cache_key(*server, root, std::string(query), depth, mode);
  std::shared_ptr<const CachedGraph> cached =
      call_graph_cache().find(key, current_fingerprint(*server, root));
  // A graph stored without a text, or with the text of another encoder, counts as absent here;
  // with_text() is not called to fill it in.
  if (!cached || cached->encoder != encode) return std::nullopt;
  return cached->text;
}

}  // namespace engine
