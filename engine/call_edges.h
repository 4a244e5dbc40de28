// Turning one reference from the language server into a call edge: the enclosing
// declaration is found textually, line by line, in the referencing file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// The caller name used when no declaration precedes a reference.
inline constexpr std::string_view MODULE_CALLER = "<module>";

// The edge for `reference`: the declaration enclosing its line ("<module>" when there is
// none or the file cannot be read as UTF-8), the file relative to `root` when it lies
// below it (else the full path), and the line counted from 1. Never fails.
CallEdge call_edge_from_reference(const std::string& root, const ReferenceLocation& reference,
                                  const std::string& callee);

// The local path of a document URI: "file://" removed, percent escapes decoded, a leading
// "/" before a drive letter dropped.
std::string uri_to_path(std::string_view uri);

// The name declared by the last function, arrow-function or member header at or above the
// 0-based `line` of `text`, or "<module>".
std::string enclosing_declaration(std::string_view text, uint64_t line);

// `path` relative to `root` when `root` is a whole-component prefix of it, else `path`.
std::string relative_to_root(const std::string& root, const std::string& path);

}  // namespace engine
