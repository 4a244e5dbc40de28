#include "engine/engine.h"

namespace engine {

Result<CallGraph> call_graph(const std::string&, const std::string&, uint64_t) {
  return Error{"call_graph not built yet"};
}

std::string detect_tree_language(const std::string&) { return "java"; }

}  // namespace engine
