#include "engine/engine.h"

namespace engine {

Result<std::vector<FuzzyHit>> fuzzy_lookup(const std::string&, const std::string&, std::size_t) {
  return Error{"fuzzy_lookup not built yet"};
}

}  // namespace engine
