/*
 * Answers symbol lookups, fuzzy searches and the whole map from a kept RootTree. The lookups go
 * from a name to its occurrences, resolve these through the tree's file list, then order them, cut
 * them and build the results. The syntax mode functions read a file's declarations; the others
 * read its entries and first return the tree's failure if it has one. The map functions skip the
 * name index and go through the files in walk order, and write_map_of_tree shares that work among
 * threads.
 */
#include "engine/kept_answers.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "engine/map_search.h"
#include "engine/thread_budget.h"
#include "engine/syntax_map.h"

namespace engine {

namespace {

// A declaration of a file kept in the syntax mode.
struct KeptMatch {
  const FileNode* file;
  // Index into file->declarations, not into file->entries.
  uint32_t entry;
};

// The syntax map's order: files by path (those that read as one path in walk order), then
// declarations by line and column.
bool in_map_order(const KeptMatch& a, const KeptMatch& b) {
  if (int c = a.file->relative.compare(b.file->relative)) return c < 0;
  return std::tie(a.file->order, a.entry) < std::tie(b.file->order, b.entry);
}

DeclarationMatch match_of(const KeptMatch& m) {
  return DeclarationMatch{m.file->relative, syntax_language_name(m.file->grammar),
                          unpack(*m.file, m.file->declarations[m.entry])};
}

}  // namespace

// Filters the name's occurrences by scope, counts them, and only then cuts to the limit: with 25
// found and a limit of 10, total is 25 and matches holds 10. An unknown name gives the default,
// empty lookup.
DeclarationLookup lookup_declarations_in_tree(const RootTree& tree, const std::string& symbol,
                                              std::size_t limit) {
  auto [scope, name] = split_symbol(symbol);
  DeclarationLookup lookup;
  const NameSlot* slot = tree.names().find(name);
  if (!slot) return lookup;
  std::vector<KeptMatch> found;
  for (const Occurrence& o : slot->occurrences) {
    const FileNode* f = tree.files()[o.file].get();
    if (in_symbol_scope(f->container_of(f->declarations[o.entry]), scope))
      found.push_back(KeptMatch{f, o.entry});
  }
  lookup.total = found.size();
  std::size_t kept = std::min(limit, found.size());
  // Only the first `kept` elements end up in order; the rest are left unsorted and are not read
  // again.
  std::partial_sort(found.begin(), found.begin() + kept, found.end(), in_map_order);
  lookup.matches.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) lookup.matches.push_back(match_of(found[i]));
  return lookup;
}

std::vector<DeclarationFuzzyHit> rank_declarations_in_tree(const RootTree& tree,
                                                           const std::string& needle,
                                                           std::size_t limit) {
  // Hits rank by score, then name, then file, line and map order; a name's score is its
  // own, so the names are ranked first and only the first names' declarations are looked at.
  struct RankedName {
    FuzzyScore scored;
    // Points into `names`, which must stay unchanged for as long as `ranked` is used.
    const FoldedMatch* match;
  };
  std::vector<FoldedMatch> names = tree.names().containing(needle);
  std::vector<RankedName> ranked;
  ranked.reserve(names.size());
  for (const FoldedMatch& m : names) ranked.push_back(RankedName{fuzzy_score(m.folded, needle), &m});
  std::sort(ranked.begin(), ranked.end(), [](const RankedName& a, const RankedName& b) {
    if (a.scored.score != b.scored.score) return a.scored.score > b.scored.score;
    return a.match->name < b.match->name;
  });
  // Differs from in_map_order when two files read as one path: here the lower line wins even if
  // its file comes later in walk order.
  auto before = [](const KeptMatch& a, const KeptMatch& b) {
    if (int c = a.file->relative.compare(b.file->relative)) return c < 0;
    uint32_t line_a = a.file->declarations[a.entry].line;
    uint32_t line_b = b.file->declarations[b.entry].line;
    if (line_a != line_b) return line_a < line_b;
    return in_map_order(a, b);  // the order in which the map lists them
  };
  std::vector<DeclarationFuzzyHit> hits;
  std::vector<KeptMatch> of_name;
  std::vector<std::pair<std::string_view, uint8_t>> seen;  // container, kind: in one file
  for (const RankedName& r : ranked) {
    if (hits.size() >= limit) break;
    of_name.clear();
    // Starting each name at NO_FILE makes its first occurrence clear `seen`. Otherwise pairs left
    // from the previous name could hide a declaration in the same file.
    uint32_t file = NO_FILE;
    for (const Occurrence& o : r.match->slot->occurrences) {
      const FileNode* f = tree.files()[o.file].get();
      const KeptDeclaration& d = f->declarations[o.entry];
      if (o.file != file) seen.clear();
      file = o.file;
      // One hit per file, container and kind: the first, as occurrences are in entry order.
      std::pair<std::string_view, uint8_t> key{f->container_of(d), d.kind};
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      of_name.push_back(KeptMatch{f, o.entry});
    }
    // The subtraction cannot wrap, because the loop stops once hits reaches the limit. With a
    // limit of 10 and 7 hits so far, a name with 5 declarations adds its first 3.
    std::size_t kept = std::min(limit - hits.size(), of_name.size());
    std::partial_sort(of_name.begin(), of_name.begin() + kept, of_name.end(), before);
    for (std::size_t i = 0; i < kept; ++i) {
      hits.push_back(DeclarationFuzzyHit{match_of(of_name[i]), r.scored.match_type, r.scored.score});
    }
  }
  return hits;
}

Result<std::optional<SymbolHit>> find_symbol_in_tree(const RootTree& tree,
                                                     const std::string& symbol) {
  // Checked before the lookup, so a failure is returned even when the symbol is present in a
  // readable file.
  if (auto failure = tree.first_failure()) return *failure;
  const NameSlot* slot = tree.names().find(symbol);
  if (!slot) return std::optional<SymbolHit>();
  const FileNode* best = nullptr;
  uint32_t best_entry = 0;
  for (const Occurrence& o : slot->occurrences) {
    const FileNode* f = tree.files()[o.file].get();
    // Keeps the smallest (order, entry) pair, so the result does not depend on the order of the
    // occurrences.
    if (!best || f->order < best->order || (f == best && o.entry < best_entry)) {
      best = f;
      best_entry = o.entry;
    }
  }
  if (!best) return std::optional<SymbolHit>();
  const Entry& e = best->entries[best_entry];
  return std::optional<SymbolHit>(SymbolHit{
      symbol, best->relative, e.line, std::string(best->signature(e)), best->kind(best_entry)});
}

Result<std::vector<FuzzyHit>> rank_fuzzy_in_tree(const RootTree& tree, const std::string& needle,
                                                 std::size_t limit) {
  if (auto failure = tree.first_failure()) return *failure;
  struct Candidate {
    int32_t score;
    const char* match_type;
    // A view that outlives the loop over the temporary vector of matches, so its bytes must not be
    // owned by that vector.
    std::string_view name;
    const FileNode* file;
    uint32_t entry;
  };
  std::vector<Candidate> candidates;
  for (const FoldedMatch& m : tree.names().containing(needle)) {
    FuzzyScore scored = fuzzy_score(m.folded, needle);
    const Occurrence* previous = nullptr;
    for (const Occurrence& o : m.slot->occurrences) {
      const FileNode* f = tree.files()[o.file].get();
      // One hit per file and kind: the first, as occurrences are in entry order.
      bool repeat = previous && previous->file == o.file &&
                    (previous->entry < f->class_count) == (o.entry < f->class_count);
      // Comparing with just the previous occurrence is enough because classes come before methods
      // in entry order. With class_count 2 and entries 1, 4 and 6 of one file, 1 stays as a class,
      // 4 as a method, and 6 is a repeat.
      previous = &o;
      if (!repeat)
        candidates.push_back(Candidate{scored.score, scored.match_type, m.name, f, o.entry});
    }
  }
  auto walk_order = [](const Candidate& a, const Candidate& b) {
    return std::tie(a.file->order, a.entry) < std::tie(b.file->order, b.entry);
  };
  if (tree.has_lossy_files()) {
    // Two names that are not UTF-8 may read as one path: the first in walk order stays.
    std::sort(candidates.begin(), candidates.end(), walk_order);
    std::unordered_set<std::string> seen;
    std::erase_if(candidates, [&](const Candidate& c) {
      // The zero bytes separate path, name and kind, so that different splits of the same
      // characters do not make equal keys.
      std::string key = c.file->relative + '\0';
      key.append(c.name).append(1, '\0').append(c.file->kind(c.entry));
      return !seen.insert(std::move(key)).second;
    });
  }
  auto ranks_before = [&](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    if (int c = a.name.compare(b.name)) return c < 0;
    if (int c = a.file->relative.compare(b.file->relative)) return c < 0;
    uint64_t line_a = a.file->entries[a.entry].line, line_b = b.file->entries[b.entry].line;
    if (line_a != line_b) return line_a < line_b;
    return walk_order(a, b);  // the order in which a scan finds them
  };
  // Over the limit, only the part that is kept gets sorted. Strings are built after the cut, so
  // dropped candidates cost no copies.
  if (candidates.size() > limit) {
    std::partial_sort(candidates.begin(), candidates.begin() + limit, candidates.end(),
                      ranks_before);
    candidates.resize(limit);
  } else {
    std::sort(candidates.begin(), candidates.end(), ranks_before);
  }
  std::vector<FuzzyHit> hits;
  hits.reserve(candidates.size());
  for (const Candidate& c : candidates) {
    const Entry& e = c.file->entries[c.entry];
    hits.push_back(FuzzyHit{std::string(c.name), c.file->relative, e.line,
                            std::string(c.file->signature(e)), c.file->kind(c.entry), c.match_type,
                            c.score});
  }
  return hits;
}

namespace {

// The files of the tree that have entries, in walk order.
std::vector<const FileNode*> mapped_files_in_walk_order(const RootTree& tree) {
  // Each file goes straight into the slot given by its order, which needs no sort but requires
  // orders to be distinct and below the number of files. Slots of absent files and of files
  // without entries stay null and are erased.
  std::vector<const FileNode*> in_order(tree.files().size(), nullptr);
  for (const auto& f : tree.files()) {
    if (f && !f->entries.empty()) in_order[f->order] = f.get();
  }
  std::erase(in_order, nullptr);
  return in_order;
}

// The file's entries as views into `entries`, its classes first.
MapFileView file_view(const FileNode& f, std::vector<MapEntryView>& entries) {
  // The returned view points into this buffer, so it must be used before the next call that
  // refills the same vector.
  entries.clear();
  for (const Entry& e : f.entries) entries.push_back({f.name_of(e), f.signature(e), e.line});
  // Taken after the loop because push_back may move the elements. With 5 entries and class_count
  // 2, classes are entries 0 to 1 and methods 2 to 4.
  std::span<const MapEntryView> all(entries);
  return MapFileView{f.relative, all.first(f.class_count), all.subspan(f.class_count)};
}

}  // namespace

Result<RepoMap> repo_map_of_tree(const RootTree& tree) {
  if (auto failure = tree.first_failure()) return *failure;
  RepoMap map{tree.root(), "java", {}};
  // Copies names and signatures into owned strings, since the views' buffer is refilled for the
  // next file.
  auto copy = [](std::span<const MapEntryView> views) {
    std::vector<SkeletonEntry> entries;
    entries.reserve(views.size());
    for (const MapEntryView& v : views) {
      entries.push_back(SkeletonEntry{std::string(v.name), std::string(v.signature), v.line});
    }
    return entries;
  };
  std::vector<MapEntryView> entries;
  for (const FileNode* f : mapped_files_in_walk_order(tree)) {
    MapFileView file = file_view(*f, entries);
    map.files.push_back(FileSkeleton{std::string(file.path), copy(file.classes), copy(file.methods)});
  }
  return map;
}

// Threads take text numbers from a shared counter and fill separate slots, so the result keeps
// walk order without a lock. `write` may run on several threads at once and must allow that.
Result<std::vector<std::string>> write_map_of_tree(const RootTree& tree,
                                                   const MapFileWriter& write) {
  // Files per text: a few hundred kilobytes, written by one thread at a time.
  constexpr std::size_t FILES_PER_TEXT = 256;
  if (auto failure = tree.first_failure()) return *failure;
  try {
    const std::vector<const FileNode*> files = mapped_files_in_walk_order(tree);
    // Rounds up: 600 files give 3 texts, the last with 88 files, and no files give none.
    std::vector<std::string> texts((files.size() + FILES_PER_TEXT - 1) / FILES_PER_TEXT);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> out_of_memory{false};
    // Every thread runs the same loop until the counter runs out, so the number of threads does
    // not change the result.
    run_with_helpers(texts.size() / 2, [&] {
      try {
        std::vector<MapEntryView> entries;
        std::string text;  // written here and then copied: the text kept has no spare room
        for (std::size_t t = next++; t < texts.size(); t = next++) {
          text.clear();
          std::size_t end = std::min(files.size(), (t + 1) * FILES_PER_TEXT);
          for (std::size_t i = t * FILES_PER_TEXT; i < end; ++i) {
            write(text, file_view(*files[i], entries));
          }
          texts[t] = text;
        }
      } catch (const std::bad_alloc&) {
        // Caught here so that the exception does not leave a helper thread. Moving the counter to
        // the end stops the other threads once they finish their current text.
        out_of_memory = true;
        next = texts.size();
      }
    });
    // Some texts may be missing at this point, so an error is returned instead of a partial map.
    if (out_of_memory) return Error{system_error_text(ENOMEM)};
    return texts;
  } catch (const std::bad_alloc&) {
    // Covers allocations outside the worker loop, such as the file list and the vector of texts.
    return Error{system_error_text(ENOMEM)};
  }
}

}  // namespace engine
