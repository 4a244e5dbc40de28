// The kept index: per project root, what a scan of the tree finds, kept in memory and kept
// exact by inotify, so that a lookup on an unchanged tree neither walks nor reads it.
//
// A root's index (kept_tree.h) holds the tree as the scan lists it (each directory's
// subdirectories and source files in listing order), each file's entries or its failure,
// and a table of the declared names (kept_names.h). A root has one index per mode asked
// for: the regex mode's, and the syntax mode's, whose walk and files differ. Before a request is answered the events
// already queued are read and applied (kept_events.h). Here: the kept roots within one
// memory budget, the least recently used dropped first, and the locks that let one request
// bring a root up to date while others answer from it. A root that cannot be kept steps
// aside, so that its lookups scan, and is tried again after a number of scans.
#include "engine/kept_index.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "engine/discard_thread.h"
#include "engine/kept_answers.h"
#include "engine/kept_events.h"
#include "engine/kept_tree.h"

namespace engine {

namespace {

// Kept roots at most (each holds an inotify instance; the default limit is 128 per user).
constexpr std::size_t MAX_ROOTS = 32;

// Requests scanned in full after a root could not be kept, before it is tried again.
constexpr unsigned RETRY_AFTER_SCANS = 64;

// A root is kept while its index takes at most 1.5 times its "repo.map" data and this much.
constexpr std::size_t ROOT_ALLOWANCE = 1 << 20;

// The index of one root and its locks: one request at a time reads and applies the events
// (refresh_mutex), while any number of requests answer from the tree (data_mutex, shared).
// Lock order: refresh_mutex, then data_mutex.
struct RootIndex {
  RootIndex(std::string r, KeptMode m) : root(std::move(r)), mode(m) {}

  const std::string root;
  const KeptMode mode;
  std::mutex refresh_mutex;
  std::shared_mutex data_mutex;
  std::unique_ptr<RootTree> tree;  // written under both locks; null while not kept
  bool refused = false;            // the rest under refresh_mutex
  unsigned scans_since_refusal = 0;
  uint64_t builds = 0;
  uint64_t refreshes = 0;
  std::atomic<bool> overflow_forced{false};
  std::atomic<bool> dropped{false};
  std::size_t accounted = 0;  // under the registry's lock
};

// The smaller of a quarter of the memory the process may use and 1 GiB.
std::size_t memory_budget() {
  return std::min<std::size_t>(usable_memory() / 4, std::size_t(1) << 30);
}

// The key of a root's index in one mode: the root itself for the regex mode (a path holds
// no NUL).
std::string index_key(const std::string& root, KeptMode mode) {
  return mode == KeptMode::regex ? root : root + '\0' + "syntax";
}

// The kept roots, least recently used last, within one memory budget.
class Registry {
 public:
  explicit Registry(DiscardThread& discards) : discards_(discards) {}

  std::shared_ptr<RootIndex> find_or_add(const std::string& root, KeptMode mode) {
    std::lock_guard lock(mutex_);
    std::string key = index_key(root, mode);
    if (auto it = by_root_.find(key); it != by_root_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second);
      return *it->second;
    }
    lru_.push_front(std::make_shared<RootIndex>(root, mode));
    by_root_.emplace(std::move(key), lru_.begin());
    while (lru_.size() > MAX_ROOTS) drop_locked(std::prev(lru_.end()));
    return lru_.front();
  }

  std::shared_ptr<RootIndex> find(const std::string& root, KeptMode mode) {
    std::lock_guard lock(mutex_);
    auto it = by_root_.find(index_key(root, mode));
    return it == by_root_.end() ? nullptr : *it->second;
  }

  // Counts `bytes` for `index` and drops the least recently used others past the budget.
  // False when `index` alone is over it.
  bool account(RootIndex& index, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (index.dropped) return true;
    total_ = total_ - index.accounted + bytes;
    index.accounted = bytes;
    if (bytes > budget_) return false;
    while (total_ > budget_) {
      auto last = std::prev(lru_.end());
      if (last->get() == &index) break;
      drop_locked(last);
    }
    return true;
  }

  void drop_all() {
    std::lock_guard lock(mutex_);
    while (!lru_.empty()) drop_locked(std::prev(lru_.end()));
  }

 private:
  void drop_locked(std::list<std::shared_ptr<RootIndex>>::iterator it) {
    total_ -= (*it)->accounted;
    (*it)->accounted = 0;
    (*it)->dropped = true;
    // Its inotify instance goes now, before a new root opens one (a user has few of them),
    // unless a request is bringing it up to date: that one drops it when it is done.
    if (std::unique_lock refresh((*it)->refresh_mutex, std::try_to_lock); refresh) {
      if ((*it)->tree) (*it)->tree->close_events();
    }
    by_root_.erase(index_key((*it)->root, (*it)->mode));
    discards_.discard(std::move(*it));
    lru_.erase(it);
  }

  DiscardThread& discards_;
  const std::size_t budget_ = memory_budget();
  std::mutex mutex_;
  std::list<std::shared_ptr<RootIndex>> lru_;
  std::unordered_map<std::string, std::list<std::shared_ptr<RootIndex>>::iterator> by_root_;
  std::size_t total_ = 0;
};

struct Kept {
  DiscardThread discards;
  Registry registry{discards};
};

// Never destroyed: lookups may still run on other threads while the process exits.
Kept& kept() {
  static Kept* instance = new Kept;
  return *instance;
}

bool within_root_bound(const RootTree& tree) {
  return tree.bytes() <= tree.answer_bytes() / 2 * 3 + ROOT_ALLOWANCE;
}

// Frees the index of `index.root`; its lookups scan until it is tried again.
// REQUIRES: refresh_mutex held.
void step_aside(RootIndex& index) {
  std::unique_ptr<RootTree> old;
  {
    std::unique_lock write(index.data_mutex);
    old = std::move(index.tree);
  }
  kept().discards.discard(std::shared_ptr<RootTree>(std::move(old)));
  index.refused = true;
  index.scans_since_refusal = 0;
}

// Builds the index of `index.root` anew. REQUIRES: refresh_mutex held.
bool build(RootIndex& index) {
  step_aside(index);
  auto fresh = std::make_unique<RootTree>(index.root, index.mode);
  bool ok = fresh->build() && within_root_bound(*fresh);
  ++index.builds;
  if (!ok) {
    kept().discards.discard(std::shared_ptr<RootTree>(std::move(fresh)));
    return false;
  }
  {
    std::unique_lock write(index.data_mutex);
    index.tree = std::move(fresh);
  }
  index.refused = false;
  return true;
}

// Brings the index up to date with the events queued now. False when the request is to be
// scanned instead. REQUIRES: refresh_mutex held.
bool bring_up_to_date(RootIndex& index) {
  if (index.dropped) return false;  // evicted: its events are gone, the caller scans
  if (!index.tree) {
    if (index.refused && ++index.scans_since_refusal < RETRY_AFTER_SCANS) return false;
    return build(index);
  }
  Changes changes;
  if (index.overflow_forced.exchange(false) || !index.tree->collect(changes)) return build(index);
  if (changes.empty() && !index.tree->has_rereads()) return true;
  bool ok;
  {
    std::unique_lock write(index.data_mutex);
    ok = index.tree->apply(changes);
  }
  ++index.refreshes;
  if (!ok) return build(index);
  if (within_root_bound(*index.tree)) return true;
  step_aside(index);
  return false;
}

// Whether a request may build the index of a root it finds not kept.
enum class Keep { build, only_if_kept };

// The index this thread holds up to date (KeptIndexHold), if any.
thread_local const RootIndex* held_index = nullptr;

// `answer(tree)` on the kept index of `root` in `mode`, brought up to date; std::nullopt
// when the root is not kept.
template <class Answer>
auto with_kept_tree(const std::string& root, KeptMode mode, Answer answer,
                    Keep keep = Keep::build)
    -> std::optional<decltype(answer(std::declval<const RootTree&>()))> {
  std::optional<decltype(answer(std::declval<const RootTree&>()))> out;
  if (held_index && held_index->root == root && held_index->mode == mode) {
    // Up to date and read-locked by this thread's hold: nothing to wait for or count, even
    // if another thread has dropped it from the registry since.
    out = answer(*held_index->tree);
    return out;
  }
  std::shared_ptr<RootIndex> index = keep == Keep::build ? kept().registry.find_or_add(root, mode)
                                                         : kept().registry.find(root, mode);
  if (!index) return out;
  std::optional<std::size_t> bytes;
  try {
    std::unique_lock refresh(index->refresh_mutex);
    if ((keep == Keep::build || index->tree) && bring_up_to_date(*index)) {
      std::shared_lock read(index->data_mutex);
      bytes = index->tree->bytes();
      refresh.unlock();
      out = answer(*index->tree);
    }
  } catch (const std::bad_alloc&) {
    // The index may be half changed: free it here and let the scan answer (and fail).
    std::lock_guard refresh(index->refresh_mutex);
    std::unique_lock write(index->data_mutex);
    index->tree.reset();
    index->refused = true;
    index->scans_since_refusal = 0;
    return std::nullopt;
  }
  if (bytes && !kept().registry.account(*index, *bytes)) {
    // This root alone is over the memory budget: it is scanned until it is tried again.
    std::lock_guard refresh(index->refresh_mutex);
    step_aside(*index);
  }
  if (index->dropped) kept().discards.discard(std::move(index));
  return out;
}

}  // namespace

std::optional<Result<std::optional<SymbolHit>>> kept_lookup_symbol(const std::string& root,
                                                                   const std::string& symbol) {
  return with_kept_tree(root, KeptMode::regex,
                        [&](const RootTree& tree) { return find_symbol_in_tree(tree, symbol); });
}

std::optional<Result<std::vector<FuzzyHit>>> kept_fuzzy_lookup(const std::string& root,
                                                               const std::string& needle,
                                                               std::size_t limit) {
  return with_kept_tree(root, KeptMode::regex, [&](const RootTree& tree) {
    return rank_fuzzy_in_tree(tree, needle, limit);
  });
}

std::optional<Result<DeclarationLookup>> kept_syntax_lookup(const std::string& root,
                                                            const std::string& symbol,
                                                            std::size_t limit) {
  return with_kept_tree(root, KeptMode::syntax, [&](const RootTree& tree) {
    return Result<DeclarationLookup>(lookup_declarations_in_tree(tree, symbol, limit));
  });
}

std::optional<Result<std::vector<DeclarationFuzzyHit>>> kept_syntax_fuzzy_lookup(
    const std::string& root, const std::string& needle, std::size_t limit) {
  return with_kept_tree(root, KeptMode::syntax, [&](const RootTree& tree) {
    return Result<std::vector<DeclarationFuzzyHit>>(rank_declarations_in_tree(tree, needle, limit));
  });
}

std::optional<Result<RepoMap>> kept_repo_map(const std::string& root) {
  return with_kept_tree(root, KeptMode::regex,
                        [&](const RootTree& tree) { return repo_map_of_tree(tree); });
}

std::optional<Result<std::vector<std::string>>> write_kept_repo_map(const std::string& root,
                                                                    const MapFileWriter& write) {
  return with_kept_tree(
      root, KeptMode::regex, [&](const RootTree& tree) { return write_map_of_tree(tree, write); },
      Keep::only_if_kept);
}

std::optional<KeptGeneration> kept_generation(const std::string& root) {
  auto generation = with_kept_tree(
      root, KeptMode::regex,
      [](const RootTree& tree) -> std::optional<KeptGeneration> {
        if (tree.has_rereads()) return std::nullopt;
        auto [build, events] = tree.generation();
        return KeptGeneration{build, events};
      },
      Keep::only_if_kept);
  return generation ? *generation : std::nullopt;
}

void discard_later(RepoMap map) {
  if (map.files.empty()) return;
  kept().discards.discard(std::make_shared<RepoMap>(std::move(map)));
}

void discard_later(std::vector<std::string> texts) {
  if (texts.empty()) return;
  kept().discards.discard(std::make_shared<std::vector<std::string>>(std::move(texts)));
}

void simulate_event_overflow(const std::string& root) {
  for (KeptMode mode : {KeptMode::regex, KeptMode::syntax}) {
    if (auto index = kept().registry.find(root, mode)) index->overflow_forced = true;
  }
}

KeptRootFigures kept_root_figures(const std::string& root, KeptMode mode) {
  KeptRootFigures figures;
  auto index = kept().registry.find(root, mode);
  if (!index) return figures;
  std::lock_guard refresh(index->refresh_mutex);
  std::shared_lock read(index->data_mutex);
  figures.kept = index->tree != nullptr;
  figures.builds = index->builds;
  figures.refreshes = index->refreshes;
  if (index->tree) {
    figures.bytes = index->tree->bytes();
    figures.answer_bytes = index->tree->answer_bytes();
  }
  return figures;
}

void drop_kept_indexes() { kept().registry.drop_all(); }

struct KeptIndexHold::State {
  std::shared_ptr<RootIndex> index;
  std::shared_lock<std::shared_mutex> read;
};

KeptIndexHold::KeptIndexHold(std::unique_ptr<State> state) : state_(std::move(state)) {}
KeptIndexHold::KeptIndexHold(KeptIndexHold&&) noexcept = default;

KeptIndexHold::~KeptIndexHold() {
  if (state_) held_index = nullptr;
}

std::optional<KeptIndexHold> hold_current_kept_index(const std::string& root, KeptMode mode) {
  if (held_index) return std::nullopt;
  std::shared_ptr<RootIndex> index = kept().registry.find(root, mode);
  if (!index || index->dropped || index->overflow_forced) return std::nullopt;
  std::unique_lock refresh(index->refresh_mutex, std::try_to_lock);
  if (!refresh.owns_lock() || !index->tree || !index->tree->is_current()) return std::nullopt;
  std::shared_lock read(index->data_mutex, std::try_to_lock);
  if (!read.owns_lock()) return std::nullopt;
  held_index = index.get();
  return KeptIndexHold(std::make_unique<KeptIndexHold::State>(
      KeptIndexHold::State{std::move(index), std::move(read)}));
}

}  // namespace engine
