// The syntax map of a tree, and the two lookups over a map already made: what syntax_lookup
// and syntax_fuzzy_lookup answer from a fresh map, and the reference a kept map answers like.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/regular_file.h"
#include "engine/syntax_declarations.h"

namespace engine {

// One file's part of a map: its declarations, or why it was skipped (`error`), or neither
// (no declaration). Reads `path` whole into `buffer`; `relative` is what the map calls it.
struct ParsedFile {
  std::optional<SyntaxFile> file;
  std::optional<SkippedFile> skipped;
};
ParsedFile parse_source_file(const std::string& path, std::string relative, SyntaxGrammar grammar,
                             ReadBuffer& buffer);

// True for a directory the syntax map's walk does not enter: "node_modules", and any whose
// name begins with '.'.
bool is_left_out_directory(std::string_view name);

// One file to parse: filled in by the thread that takes it.
struct SourceJob {
  std::string path;
  std::string relative;
  SyntaxGrammar grammar;
  ParsedFile result;
  bool count_links = false;  // set link_count as well, from a status taken before the read
  uint64_t link_count = 0;   // 0 when unknown
};

// Parses each of `jobs` in place on the calling thread and helper threads drawn from the
// process-wide budget. Blocks until all are done; throws std::bad_alloc when memory ran out.
void parse_sources(std::vector<SourceJob>& jobs);

// True when a declaration in `container` is in the scope "A.B" of a dotted symbol "A.B.c":
// the container is "A.B" or ends with ".A.B". Every container is, for an empty scope.
bool in_symbol_scope(std::string_view container, std::string_view scope);

// A dotted symbol "A.B.c" as its scope "A.B" and name "c"; a symbol without a '.' is all name.
struct SymbolParts {
  std::string_view scope;
  std::string_view name;
};
SymbolParts split_symbol(std::string_view symbol);

// syntax_lookup's answer, gathered from files given in path order.
class DeclarationMatcher {
 public:
  DeclarationMatcher(const std::string& symbol, std::size_t limit);
  void add(const SyntaxFile& file);
  DeclarationLookup take() { return std::move(lookup_); }

 private:
  std::string_view name_;
  std::string_view scope_;  // "A.B" of "A.B.c"; empty for an undotted symbol
  std::size_t limit_;
  DeclarationLookup lookup_;
};

// syntax_fuzzy_lookup's answer, gathered from files given in path order: names whose
// lower-cased form begins with or contains `needle`, one hit per (file, container, name, kind), ranked
// as fuzzy_lookup ranks. REQUIRES: !needle.empty().
class DeclarationRanker {
 public:
  DeclarationRanker(std::string needle, std::size_t limit);
  void add(const SyntaxFile& file);
  std::vector<DeclarationFuzzyHit> take();

 private:
  std::string needle_;
  std::size_t limit_;
  std::vector<DeclarationFuzzyHit> hits_;
};

}  // namespace engine
