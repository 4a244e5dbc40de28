// call_graph(): a cached graph when the tree has not changed, else one computation at the
// gate, in the mode asked for.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/typescript_server.h"

namespace engine {

// call_graph() with the server that `launch` describes.
Result<CallGraph> call_graph_with(const std::string& root, const std::string& symbol,
                                  uint64_t depth, const ServerLaunch& launch,
                                  CallGraphMode mode = CallGraphMode::textual);

}  // namespace engine
