// A language-server session made ready for a caller query: the files that mention the query
// open, and the workspace symbol that fits it best chosen. Both call-graph modes start here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// A server that has the projects for a query open. Ending it (going out of scope) ends the
// server: its group killed and reaped.
struct CallerSession {
  const LanguageServer& server;
  LspClient client;
  std::set<std::string> opened;  // canonical paths of the documents the query opened
  // Documents a kept server has open from an earlier query, unchanged since and not yet
  // opened by this one: opening one takes it over; the rest are closed once the query is
  // done (close_carried_documents).
  std::set<std::string> carried;
  // The files open_query_files() found mentioning the query without binding it, in walk
  // order, each with whether it names the query after a '.': opened once a symbol is
  // chosen (open_files_for_callers), without walking the tree again.
  std::vector<std::pair<std::string, bool>> mentioning;
};

// Closes the documents `session` carried over and did not take: what stays open is what its
// last query opened.
Result<Done> close_carried_documents(CallerSession& session);

// Starts the server for `root`, opens the files open_query_files() opens for `query` and
// fails with
// NO_CALL_HIERARCHY_TEXT when `needs_call_hierarchy` and the server does not offer it.
// Failures of the server as its requests give them.
Result<CallerSession> open_caller_session(const LanguageServer& server, const std::string& root, const std::string& query,
                                          const std::string& first_file,
                                          const ServerLaunch& launch, bool needs_call_hierarchy);

// Opens the files that mention `query` (for_each_matching_file()) where they declare,
// import or bind it, or the first script file `first_file` when none does: where its
// symbol is chosen. The other files that mention it are opened by open_files_mentioning()
// once a symbol has been chosen.
Result<Done> open_query_files(CallerSession& session, const std::string& root,
                              const std::string& query, const std::string& first_file);

// Opens the files that mention the query once `symbol` has been chosen for it: the ones
// open_query_files() left closed, except that where the server's language calls methods
// only through a receiver and `symbol` is a method, a file without the name after a '.' is
// left closed: it cannot call the method. Failures as open_files_mentioning() gives them.
Result<Done> open_files_for_callers(CallerSession& session, const SymbolInfo& symbol);

// Opens the files for_each_file_matching_any() names for `names` that are not open yet.
// Failures of the server as its notifications give them.
Result<Done> open_files_mentioning(CallerSession& session, const std::string& root,
                                   const std::vector<std::string>& names);

// Opens the file `path` in the session unless it is open already; an unreadable file is
// left closed.
Result<Done> open_once(CallerSession& session, const std::string& path);

// "workspace/symbol" is asked again from at most this many open documents in a round when
// its first answer holds no callable symbol spelled as the query (two rounds at most).
inline constexpr std::size_t PROJECT_SYMBOL_QUERIES = 32;

// The best workspace symbol for `query` (best_symbol()), its file opened; none when nothing
// matches. When the first answer holds no callable symbol spelled as the query, it is asked
// again from each open document (at most PROJECT_SYMBOL_QUERIES a round, a second round
// when the first finds none). A symbol
// that is not callable (an import, a re-export, a destructured binding) is replaced by its
// definition's position when that lies elsewhere; the name stays.
Result<std::optional<SymbolInfo>> choose_symbol(CallerSession& session, const std::string& query);

// The folder of the configuration file of `server` nearest above the file `path`, "" when
// there is none: what tells one project from another. `known` remembers the answer for
// each folder looked at.
std::string project_folder(const LanguageServer& server, const std::string& path,
                           std::map<std::string, std::string>& known);

// The answer without callers.
CallGraph empty_graph(std::string symbol, uint64_t depth, std::string_view provider,
                      bool truncated);

}  // namespace engine
