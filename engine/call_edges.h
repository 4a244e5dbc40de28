// Turning the references from the language server into call edges: the enclosing
// declaration of each is found textually, line by line, in the referencing file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// The caller name used when no declaration precedes a reference.
inline constexpr std::string_view MODULE_CALLER = "<module>";

// Fails the edge computation once `deadline` has passed: the failure a language-server
// request gives past its session's ceiling.
inline constexpr std::string_view EDGE_TIMEOUT_TEXT =
    "LSP_TIMEOUT: the session's ceiling passed while its callers were named";

// The edges of `references`, one for each in their order: the declaration enclosing its
// line ("<module>" when there is none or the file cannot be read as UTF-8), the file
// relative to `root` when it lies below it (else the full path), and the line counted from
// 1, callee `callee`. Each file is read once and its lines matched once, however many
// references it holds. Fails with EDGE_TIMEOUT_TEXT (ErrorKind::server_timeout) once
// `deadline` has passed, or with CANCELLED_TEXT when the calling thread's CancelScope is
// cancelled; an unreadable file is no failure.
Result<std::vector<CallEdge>> call_edges_from_references(
    const std::string& root, const std::vector<ReferenceLocation>& references,
    const std::string& callee,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// The local path of a document URI: "file://" removed, percent escapes decoded, a leading
// "/" before a drive letter dropped.
std::string uri_to_path(std::string_view uri);

// The name a function, arrow-function or member header on `line` (one line, without its
// line end) declares, if it is one.
std::optional<std::string_view> declared_in_line(std::string_view line);

// For each 0-based line of `lines` (any order, repeats allowed), in their order: the name
// declared by the last function, arrow-function or member header at or above it in `text`
// (the last one of the text for a line past its end), or "<module>". The lines of `text`
// end at "\n", a "\r" before it dropped; they are matched once, in one pass. Fails as
// call_edges_from_references() does.
Result<std::vector<std::string>> enclosing_declarations(
    std::string_view text, const std::vector<uint64_t>& lines,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

// `path` relative to `root` when `root` is a whole-component prefix of it, else `path`.
std::string relative_to_root(const std::string& root, const std::string& path);

}  // namespace engine
