// Which files below a root a call-graph session opens: the files its language server reads
// ("script files"), the first of them, and those whose text mentions the query.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/language_server.h"
#include "engine/tree_walk.h"

namespace engine {

// Before it asks for symbols, a computation opens the script files below the root (outside
// the server's dependency folders) whose text contains the query, lower-cased as match_score does, in
// walk order: at most this many files and this many bytes of text. Files past either bound
// are not opened; when none matches, the first script file is opened instead.
inline constexpr std::size_t MATCHING_FILES_MAX_COUNT = 5000;
inline constexpr uint64_t MATCHING_FILES_MAX_BYTES = uint64_t{256} << 20;

// True for a regular file (links followed) with an extension that `server` serves.
bool is_script_file(const LanguageServer& server, const WalkEntry& entry);

// The script file to open first so that the server builds a project: the first one found
// outside any dependency folder, else the first one found; none when there is none.
std::optional<std::string> first_script_file(const LanguageServer& server,
                                             const std::string& root);

// Calls `visit` with the path (below `root`, as walked) and the text of each file that a
// computation for the trimmed `query` opens, in walk order, within the bounds above; stops
// when `visit` returns false.
void for_each_matching_file(
    const LanguageServer& server, const std::string& root, const std::string& query,
    const std::function<bool(const std::string& path, std::string_view text)>& visit);

// for_each_matching_file() for the files whose text contains any of `queries` (each trimmed
// and not empty), in one walk.
void for_each_file_matching_any(
    const LanguageServer& server, const std::string& root, const std::vector<std::string>& queries,
    const std::function<bool(const std::string& path, std::string_view text)>& visit);

}  // namespace engine
