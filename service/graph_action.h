// The "graph.calls" action.
#pragma once

#include <string>
#include <string_view>

#include "service/envelope.h"

namespace adapter {

// The payload's trimmed "language" in ASCII lower case when not blank, else the language
// of the tree under `root` ("typescript" or "java").
std::string detect_language(std::string_view payload, const std::string& root);

// The call graph under the resolved project `root` for TypeScript projects, or the empty
// answer for any other language; the dispatcher has checked the warmup and the project.
// Blocks for the tree walk and the language-server exchange.
ResponseEnvelope handle_graph_calls(const RequestEnvelope& request, const std::string& root);

}  // namespace adapter
