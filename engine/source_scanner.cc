#include "engine/engine.h"

namespace engine {

Result<RepoMap> scan_repository(const std::string& root) {
  return RepoMap{root, "java", {}};
}

}  // namespace engine
