// Exact symbol lookup over a fresh scan: the first declaration in walk order wins, a file's
// classes before its methods, the lowest line within a list.
#include "engine/engine.h"

namespace engine {

namespace {

std::optional<SymbolHit> find_in(const FileSkeleton& file,
                                 const std::vector<SkeletonEntry>& entries,
                                 const std::string& symbol, const char* kind) {
  for (const SkeletonEntry& entry : entries) {
    if (entry.name == symbol)
      return SymbolHit{symbol, file.path, entry.line, entry.signature, kind};
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<SymbolHit>> lookup_symbol(const std::string& root, const std::string& symbol) {
  Result<RepoMap> map = scan_repository(root);
  if (!map) return map.error();
  for (const FileSkeleton& file : map->files) {
    if (auto hit = find_in(file, file.classes, symbol, "class")) return hit;
    if (auto hit = find_in(file, file.methods, symbol, "method")) return hit;
  }
  return std::optional<SymbolHit>();
}

}  // namespace engine
