// Process-wide session state: project bindings per context key, warmup snapshots per root
// and the warmed-up flag, with the "project.activate" and "system.warmup" handlers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "service/envelope.h"

namespace adapter {

using engine::Snapshot;

// The memory the warmup snapshots may take, the roots that key them included. The least
// recently stored or compared snapshot is dropped first; the next warmup of its root is
// then a first warmup.
inline constexpr std::size_t WARMUP_SNAPSHOT_BYTES = std::size_t{256} << 20;

// The memory the session bindings may take. Each binding is charged its context key, its root
// and SESSION_BINDING_BYTES of bookkeeping, but never less than SESSION_BINDING_MIN_BYTES, so
// there are at most SESSION_BINDINGS_BYTES / SESSION_BINDING_MIN_BYTES (131,072) bindings.
// The least recently bound or read binding is dropped first; its context then answers as one
// that never activated a project.
inline constexpr std::size_t SESSION_BINDINGS_BYTES = std::size_t{128} << 20;
inline constexpr std::size_t SESSION_BINDING_BYTES = 192;
inline constexpr std::size_t SESSION_BINDING_MIN_BYTES = 1024;

// "/methods" names a bound root only when it is at most this long (a path the system can open
// is shorter), so a client cannot make every listing carry a huge text.
inline constexpr std::size_t LISTED_ROOT_MAX_BYTES = 4096;

// The memory `snapshot` takes under the key `root`: its texts and the nodes that hold them.
std::size_t snapshot_bytes(const std::string& root, const Snapshot& snapshot);

// The session bindings, the warmup snapshots and the warmed-up flag.
//
// Safe for concurrent use from any number of threads without outside locking. Each map has
// its own mutex, held for one lookup, one insertion, one iteration or one compare-and-store
// only: never across a directory walk or an engine call, and never together with the other.
// The flag is an atomic with sequentially consistent ordering.
//
// A map whose update fails while its lock is held (an exception such as std::bad_alloc
// escaping the update) counts as damaged for the rest of the object's life: a damaged
// session map reads as empty and ignores bindings; a damaged snapshot store fails every
// later store with "warmup snapshot lock poisoned".
class AdapterState {
 public:
  explicit AdapterState(std::size_t snapshot_budget = WARMUP_SNAPSHOT_BYTES,
                        std::size_t session_budget = SESSION_BINDINGS_BYTES)
      : session_projects_(session_budget), warmup_snapshots_(snapshot_budget) {}

  // The root bound to `context`, which counts as a use of the binding; none when there is no
  // binding or it was dropped.
  std::optional<std::string> project_for(const std::string& context);
  void bind(const std::string& context, const std::string& root);
  // The root of the most recently used binding whose root is at most LISTED_ROOT_MAX_BYTES
  // long, or none.
  std::optional<std::string> any_project() const;

  // Stores `snapshot` under `root` and returns the paths that differ from the previous
  // snapshot of that root (new, retimed or gone), sorted bytewise; every path of `snapshot`
  // when there was none. Fails only when the store is damaged.
  engine::Result<std::vector<std::string>> store_snapshot(const std::string& root,
                                                          Snapshot snapshot);

  bool warmed_up() const { return warmed_up_.load(); }
  void set_warmed_up() { warmed_up_.store(true); }

 private:
  mutable std::mutex sessions_mutex_;
  engine::LruMap<std::string> session_projects_;
  bool sessions_damaged_ = false;
  std::atomic<bool> any_binding_{false};  // set by the first binding: until then no lookup locks

  std::mutex snapshots_mutex_;
  engine::LruMap<Snapshot> warmup_snapshots_;
  bool snapshots_damaged_ = false;

  std::atomic<bool> warmed_up_{false};
};

// The one instance of the process.
AdapterState& adapter_state();

// The trimmed "session_id" when it is not blank, else "trace_id" as sent.
std::string context_key(const RequestEnvelope& request);

// The root bound to the request's context key, or none.
std::optional<std::string> active_project_for(const RequestEnvelope& request);
// Binds `root` to the request's context key, replacing an earlier binding.
void bind_active_project(const RequestEnvelope& request, const std::string& root);
// The root the session map lists in "/methods" (see AdapterState::any_project).
std::optional<std::string> any_bound_project();

// The process-wide flag: false until the first "system.warmup" that names a root.
bool warmed_up();

// Snapshots the Java files under `root` (nothing when its attributes cannot be read) and
// returns the paths changed since the previous warmup of the same root text, sorted
// bytewise; or the walk's or the store's failure, leaving the stored snapshot as it was.
// Blocks for the walk; takes the snapshot lock only to compare and store.
engine::Result<std::vector<std::string>> run_warmup(const std::string& root);

ResponseEnvelope warmup_required_error(const RequestEnvelope& request, std::string_view action);
ResponseEnvelope project_required_error(const RequestEnvelope& request, std::string_view action);

// The two actions that change the state. Never fail: every outcome is an envelope. `root`
// is not used: they take their root from the payload and need no activated project.
ResponseEnvelope handle_project_activate(const RequestEnvelope& request, const std::string& root);
ResponseEnvelope handle_system_warmup(const RequestEnvelope& request, const std::string& root);

}  // namespace adapter
