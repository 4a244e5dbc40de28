// Exact symbol lookup: the first declaration in walk order wins, a file's classes before its
// methods, the lowest line within a list. Served from the kept index of the root when it has
// one, else over a fresh scan.
#include "engine/engine.h"
#include "engine/kept_index.h"
#include "engine/map_search.h"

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

std::optional<SymbolHit> find_symbol_in(const RepoMap& map, const std::string& symbol) {
  for (const FileSkeleton& file : map.files) {
    if (auto hit = find_in(file, file.classes, symbol, "class")) return hit;
    if (auto hit = find_in(file, file.methods, symbol, "method")) return hit;
  }
  return std::nullopt;
}

Result<std::optional<SymbolHit>> lookup_symbol(const std::string& root, const std::string& symbol) {
  if (auto kept = kept_lookup_symbol(root, symbol)) return std::move(*kept);
  Result<RepoMap> map = scan_repository(root);
  if (!map) return map.error();
  std::optional<SymbolHit> hit = find_symbol_in(*map, symbol);
  discard_later(std::move(*map));
  return hit;
}

}  // namespace engine
