// The "graph.calls" action.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/envelope.h"

namespace adapter {

// The payload's trimmed "language" in ASCII lower case when not blank, else the language
// of the tree under `root` ("typescript" or "java").
std::string detect_language(std::string_view payload, const std::string& root);

// The language of a call-hierarchy query for `symbol`: the payload's trimmed "language" in
// ASCII lower case when not blank, std::nullopt when that names no call-hierarchy language;
// else detect_query_language() under `root`.
std::optional<std::string> hierarchy_language(std::string_view payload, const std::string& root,
                                              const std::string& symbol);

// The call graph under the resolved project `root` for a language a server answers in the
// mode asked (TypeScript in the textual mode; TypeScript, JavaScript, Python, C and C++ in
// the call-hierarchy mode), or the empty answer for any other language; the dispatcher has checked the warmup and the project.
// Blocks for the tree walk and the language-server exchange.
ResponseEnvelope handle_graph_calls(const RequestEnvelope& request, const std::string& root);

// handle_graph_calls()'s answer to `request` when it is a "graph.calls" that can be answered
// without waiting: the warmup gate is open, the project's kept index is up to date, and its
// graph is cached for the tree as it is now. None otherwise: then dispatch it as usual.
std::optional<ResponseEnvelope> cached_graph_calls(const RequestEnvelope& request);

}  // namespace adapter
