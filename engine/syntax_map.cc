// The syntax map: one walk lists the source files, then the calling thread and helper
// threads parse them, each taking the next file in turn; each file's result has its own
// slot, and the map is sorted by path at the end, so the thread count changes nothing. The
// lookups ask the kept index (kept_index.h) first and map the tree only when it has no
// answer for the root.
#include "engine/syntax_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <new>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>

#include "engine/kept_index.h"
#include "engine/map_search.h"
#include "engine/regular_file.h"
#include "engine/thread_budget.h"
#include "engine/tree_walk.h"

namespace engine {

namespace {

// The source files below `dir`, depth-first: subdirectories that are not links, regular
// files (links followed) of a syntax grammar.
void list_sources(const std::string& dir, const std::string& relative, ListedDirectories& listed,
                  std::vector<SourceJob>& jobs) {
  std::vector<std::pair<std::string, std::string>> subdirectories;
  list_directory(
      dir,
      [&](const ListedEntry& e) {
        if (e.is_directory) {
          if (!is_left_out_directory(e.name))
            subdirectories.emplace_back(join_path(dir, e.name), child_relative(relative, e.name));
          return;
        }
        if (!(e.is_regular || e.is_link)) return;
        std::optional<SyntaxGrammar> grammar = syntax_grammar_for(e.name);
        if (!grammar) return;
        std::string path = join_path(dir, e.name);
        if (!e.is_regular && !is_regular_following_links(path)) return;
        jobs.push_back(
            SourceJob{std::move(path), child_relative(relative, e.name), *grammar, {}, false, 0});
      },
      &listed);
  for (const auto& [path, child] : subdirectories) list_sources(path, child, listed, jobs);
}

// Files per helper thread before another is asked for.
constexpr std::size_t FILES_PER_THREAD = 16;

SyntaxMap collect(std::vector<SourceJob>& jobs) {
  SyntaxMap map;
  for (SourceJob& job : jobs) {
    if (job.result.file) map.files.push_back(std::move(*job.result.file));
    if (job.result.skipped) map.skipped.push_back(std::move(*job.result.skipped));
  }
  // Stable: two names that are not UTF-8 may read as one path; the walk orders them.
  std::stable_sort(map.files.begin(), map.files.end(),
                   [](const SyntaxFile& a, const SyntaxFile& b) { return a.path < b.path; });
  std::sort(map.skipped.begin(), map.skipped.end(),
            [](const SkippedFile& a, const SkippedFile& b) { return a.path < b.path; });
  return map;
}

SyntaxMap map_tree(const std::string& root) {
  std::vector<SourceJob> jobs;
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return {};  // a missing root: no files
  if (S_ISDIR(st.st_mode)) {
    ListedDirectories listed;
    list_sources(root, "", listed, jobs);
  } else {
    // A root that is a file is the one entry of its walk; its relative path is empty.
    std::string_view name = root;
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::optional<SyntaxGrammar> grammar = syntax_grammar_for(name);
    if (!S_ISREG(st.st_mode) || !grammar) return {};
    jobs.push_back(SourceJob{root, "", *grammar, {}, false, 0});
  }
  parse_sources(jobs);
  return collect(jobs);
}

// `fn()`, or the failure of running out of memory on the way.
template <class Fn>
Result<std::invoke_result_t<Fn>> guard_memory(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return Error{system_error_text(ENOMEM)};
  }
}

}  // namespace

bool is_left_out_directory(std::string_view name) {
  return name == "node_modules" || name.starts_with('.');
}

void parse_sources(std::vector<SourceJob>& jobs) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> out_of_memory{false};
  auto work = [&] {
    // One buffer per worker for this batch, gone with it: a large file read once does not
    // stay resident on the thread.
    ReadBuffer buffer;
    try {
      for (std::size_t i = next++; i < jobs.size(); i = next++) {
        SourceJob& job = jobs[i];
        if (job.count_links) {
          struct stat st;
          if (::stat(job.path.c_str(), &st) == 0) job.link_count = static_cast<uint64_t>(st.st_nlink);
        }
        job.result = parse_source_file(job.path, std::move(job.relative), job.grammar, buffer);
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      next = jobs.size();
    }
  };
  run_with_helpers(jobs.size() / FILES_PER_THREAD, work);
  if (out_of_memory) throw std::bad_alloc();
}

ParsedFile parse_source_file(const std::string& path, std::string relative, SyntaxGrammar grammar,
                             ReadBuffer& buffer) {
  ParsedFile parsed;
  Result<std::optional<std::string_view>> read = read_regular_file(path, buffer);
  if (!read) {
    parsed.skipped = SkippedFile{std::move(relative), read.error().text};
    return parsed;
  }
  if (!*read) return parsed;  // no longer a regular file
  std::string_view text = **read;
  if (!is_valid_utf8(text)) {
    parsed.skipped = SkippedFile{std::move(relative), std::string(INVALID_UTF8_TEXT)};
    return parsed;
  }
  if (text.size() >= std::numeric_limits<uint32_t>::max()) {
    parsed.skipped = SkippedFile{std::move(relative), system_error_text(EFBIG)};
    return parsed;
  }
  std::vector<Declaration> declarations = syntax_declarations(text, grammar);
  if (declarations.empty()) return parsed;
  parsed.file = SyntaxFile{std::move(relative), syntax_language_name(grammar), std::move(declarations)};
  return parsed;
}

bool in_symbol_scope(std::string_view container, std::string_view scope) {
  return scope.empty() || container == scope ||
         (container.size() > scope.size() && container.ends_with(scope) &&
          container[container.size() - scope.size() - 1] == '.');
}

SymbolParts split_symbol(std::string_view symbol) {
  std::size_t dot = symbol.rfind('.');
  if (dot == std::string_view::npos) return SymbolParts{{}, symbol};
  return SymbolParts{symbol.substr(0, dot), symbol.substr(dot + 1)};
}

DeclarationMatcher::DeclarationMatcher(const std::string& symbol, std::size_t limit)
    : name_(split_symbol(symbol).name), scope_(split_symbol(symbol).scope), limit_(limit) {}

void DeclarationMatcher::add(const SyntaxFile& file) {
  for (const Declaration& d : file.declarations) {
    if (d.name != name_) continue;
    if (!in_symbol_scope(d.container, scope_)) continue;
    ++lookup_.total;
    if (lookup_.matches.size() < limit_) lookup_.matches.push_back(DeclarationMatch{file.path, file.language, d});
  }
}

DeclarationRanker::DeclarationRanker(std::string needle, std::size_t limit)
    : needle_(std::move(needle)), limit_(limit) {}

void DeclarationRanker::add(const SyntaxFile& file) {
  // container, name, kind: overloads give one hit
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  for (const Declaration& d : file.declarations) {
    FuzzyScore scored = fuzzy_score(unicode_lower(d.name), needle_);
    if (!scored.match_type) continue;
    if (!seen.emplace(d.container, d.name, d.kind).second) continue;
    hits_.push_back(DeclarationFuzzyHit{DeclarationMatch{file.path, file.language, d},
                                        scored.match_type, scored.score});
  }
}

std::vector<DeclarationFuzzyHit> DeclarationRanker::take() {
  auto ranks_before = [](const DeclarationFuzzyHit& a, const DeclarationFuzzyHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return std::tie(a.match.declaration.name, a.match.file, a.match.declaration.line) <
           std::tie(b.match.declaration.name, b.match.file, b.match.declaration.line);
  };
  std::stable_sort(hits_.begin(), hits_.end(), ranks_before);
  if (hits_.size() > limit_) hits_.resize(limit_);
  return std::move(hits_);
}

Result<SyntaxMap> syntax_map(const std::string& root) {
  return guard_memory([&] { return map_tree(root); });
}

Result<DeclarationLookup> syntax_lookup(const std::string& root, const std::string& symbol,
                                        std::size_t limit) {
  if (auto kept = kept_syntax_lookup(root, symbol, limit)) return std::move(*kept);
  return guard_memory([&] {
    SyntaxMap map = map_tree(root);
    DeclarationMatcher matcher(symbol, limit);
    for (const SyntaxFile& file : map.files) matcher.add(file);
    return matcher.take();
  });
}

Result<std::vector<DeclarationFuzzyHit>> syntax_fuzzy_lookup(const std::string& root,
                                                             const std::string& query,
                                                             std::size_t limit) {
  std::string needle = fuzzy_needle(query);
  if (needle.empty()) return std::vector<DeclarationFuzzyHit>();
  if (auto kept = kept_syntax_fuzzy_lookup(root, needle, limit)) return std::move(*kept);
  return guard_memory([&] {
    SyntaxMap map = map_tree(root);
    DeclarationRanker ranker(needle, limit);
    for (const SyntaxFile& file : map.files) ranker.add(file);
    return ranker.take();
  });
}

}  // namespace engine
