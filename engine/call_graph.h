// call_graph() and encoded_call_graph(): a cached graph when the tree has not changed, else
// one computation at the gate, in the mode asked for.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/lsp_session.h"

namespace engine {

// call_graph() through `server`, started as `launch` says.
Result<CallGraph> call_graph_with(const LanguageServer& server, const std::string& root, const std::string& symbol,
                                  uint64_t depth, const ServerLaunch& launch,
                                  CallGraphMode mode = CallGraphMode::textual);

// encoded_call_graph() through `server`, started as `launch` says.
Result<std::string> encoded_call_graph_with(const LanguageServer& server, const std::string& root,
                                            const std::string& symbol, uint64_t depth,
                                            const ServerLaunch& launch, CallGraphMode mode,
                                            CallGraphEncoder encode);

}  // namespace engine
