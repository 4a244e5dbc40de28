#include "engine/engine.h"

namespace engine {

Result<std::optional<SymbolHit>> lookup_symbol(const std::string&, const std::string&) {
  return Error{"lookup_symbol not built yet"};
}

}  // namespace engine
