#include "engine/engine.h"

namespace engine {

Result<PatchResult> apply_search_replace(const std::string&, const std::string&,
                                         const std::string&) {
  return Error{"apply_search_replace not built yet"};
}

}  // namespace engine
