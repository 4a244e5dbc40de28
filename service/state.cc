/*
 * Keeps what outlives one request: the project root bound to each context key, the last file
 * snapshot of each warmed root, and whether a warmup has run. The handlers reach the one
 * AdapterState through free functions that first turn a request into its context key. A warmup
 * binds its root, walks the tree without a lock, then compares and replaces the stored snapshot
 * under the snapshot lock. Both maps are bounded by size, so an entry may be gone when it is next
 * asked for.
 */
#include "service/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "service/payload.h"

namespace adapter {

namespace {

constexpr std::string_view POISONED_TEXT = "warmup snapshot lock poisoned";

json::Value example_for(std::string_view action) {
  json::Value payload = json::Value::object();
  payload["project_root"] = "<project-root>";
  json::Value example = json::Value::object();
  example["action"] = action;
  example["payload"] = std::move(payload);
  return example;
}

// `action` is the method that was refused; `next_action` and the example both name the one that
// meets its precondition.
json::Value precondition_details(std::string_view action, std::string_view next_action) {
  json::Value details = json::Value::object();
  details["action"] = action;
  details["next_action"] = next_action;
  details["example"] = example_for(next_action);
  return details;
}

ResponseEnvelope missing_root_error(const RequestEnvelope& request, std::string_view action) {
  json::Value details = json::Value::object();
  details["required"] = json::Value::array({"project_root|path"});
  details["example"] = example_for(action);
  return error_envelope(request, COMMON_BAD_REQUEST,
                        std::string(action) + " requires explicit project_root/path",
                        std::move(details));
}

}  // namespace

std::optional<std::string> AdapterState::project_for(const std::string& context) {
  // The flag only ever goes from false to true. A lookup that reads false while a first bind is
  // under way answers as if it had come just before it.
  if (!any_binding_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(sessions_mutex_);
  if (sessions_damaged_) return std::nullopt;
  const std::string* root = session_projects_.find(context);
  if (!root) return std::nullopt;
  // Copied while the lock is held: the pointer leads into the map, where another thread may
  // replace or drop the entry once the lock is free.
  return *root;
}

void AdapterState::bind(const std::string& context, const std::string& root) {
  // A key of 8 bytes and a root of 40 come to 240 with the bookkeeping and are charged 1024. Only
  // when key and root together pass 832 bytes does the charge exceed the minimum.
  std::size_t bytes =
      std::max(SESSION_BINDING_MIN_BYTES, SESSION_BINDING_BYTES + context.size() + root.size());
  std::lock_guard lock(sessions_mutex_);
  if (sessions_damaged_) return;
  // Set before the store but under the lock, so a lookup that sees it waits on the mutex until the
  // binding is in place.
  any_binding_.store(true, std::memory_order_release);
  try {
    session_projects_.store(context, root, bytes);
  } catch (...) {
    sessions_damaged_ = true;
  }
}

std::optional<std::string> AdapterState::any_project() const {
  std::lock_guard lock(sessions_mutex_);
  if (sessions_damaged_) return std::nullopt;
  // A root that is too long is passed over and the search goes on to the next most recent one.
  const std::string* root = session_projects_.most_recent_where(
      [](const std::string& text) { return text.size() <= LISTED_ROOT_MAX_BYTES; });
  if (!root) return std::nullopt;
  return *root;
}

std::size_t snapshot_bytes(const std::string& root, const Snapshot& snapshot) {
  // A hash node holds the pair and a link; the table one bucket pointer per node or so.
  constexpr std::size_t NODE_BYTES = sizeof(Snapshot::value_type) + 2 * sizeof(void*);
  std::size_t bytes = sizeof(Snapshot) + 2 * root.size();
  for (const auto& [path, time] : snapshot) {
    // A path of up to 15 bytes is taken to fit inside the string object, which the node already
    // counts. A longer one needs its own block with a terminating zero: 100 bytes add 101.
    bytes += NODE_BYTES + (path.size() > 15 ? path.size() + 1 : 0);
  }
  return bytes;
}

engine::Result<std::vector<std::string>> AdapterState::store_snapshot(const std::string& root,
                                                                      Snapshot snapshot) {
  std::vector<std::string> changed;
  {
    std::lock_guard lock(snapshots_mutex_);
    if (snapshots_damaged_) return engine::Error{std::string(POISONED_TEXT)};
    try {
      // Points into the map, so it must not be used after the store below replaces the entry.
      const Snapshot* before = warmup_snapshots_.find(root);
      if (!before) {
        changed.reserve(snapshot.size());
        for (const auto& [path, time] : snapshot) changed.push_back(path);
      } else {
        // This pass finds new and retimed paths, the next one those that are gone, so no path is
        // listed twice. From {a:1, b:1, c:1} to {a:1, c:2, d:1} it finds c and d, and the next
        // finds b.
        for (const auto& [path, time] : snapshot) {
          auto old = before->find(path);
          if (old == before->end() || old->second != time) changed.push_back(path);
        }
        for (const auto& [path, time] : *before) {
          if (!snapshot.contains(path)) changed.push_back(path);
        }
      }
      // Measured in a statement of its own: the order in which call arguments are evaluated is not
      // fixed, and a snapshot already moved from could be counted as empty.
      std::size_t bytes = snapshot_bytes(root, snapshot);
      warmup_snapshots_.store(root, std::move(snapshot), bytes);
    } catch (...) {
      snapshots_damaged_ = true;
      return engine::Error{std::string(POISONED_TEXT)};
    }
  }
  // The snapshot is a hash map, so its order means nothing. `changed` is local, which lets the
  // sort run after the lock is released.
  std::sort(changed.begin(), changed.end());
  return changed;
}

AdapterState& adapter_state() {
  static AdapterState state;
  return state;
}

std::string context_key(const RequestEnvelope& request) {
  if (request.session_id) {
    std::string_view trimmed = engine::trim_white_space(*request.session_id);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  // Session and trace ids share one key space: session "x" and a request with only trace "x" reach
  // the same binding.
  return request.trace_id;
}

std::optional<std::string> active_project_for(const RequestEnvelope& request) {
  return adapter_state().project_for(context_key(request));
}

void bind_active_project(const RequestEnvelope& request, const std::string& root) {
  adapter_state().bind(context_key(request), root);
}

std::optional<std::string> any_bound_project() { return adapter_state().any_project(); }

bool warmed_up() { return adapter_state().warmed_up(); }

engine::Result<std::vector<std::string>> run_warmup(const std::string& root) {
  struct stat attributes;
  // Storing an empty snapshot reports the files of an earlier one as gone, and makes all of them
  // new once the root is back.
  if (::stat(root.c_str(), &attributes) != 0) return adapter_state().store_snapshot(root, {});
  engine::Result<Snapshot> walked = engine::snapshot_java_files(root);
  if (!walked) return walked.error();
  return adapter_state().store_snapshot(root, std::move(*walked));
}

ResponseEnvelope warmup_required_error(const RequestEnvelope& request, std::string_view action) {
  return error_envelope(request, COMMON_PRECONDITION_REQUIRED, "method requires warmup before use",
                        precondition_details(action, "system.warmup"));
}

ResponseEnvelope project_required_error(const RequestEnvelope& request, std::string_view action) {
  return error_envelope(request, COMMON_PRECONDITION_REQUIRED,
                        "method requires active project context",
                        precondition_details(action, "project.activate"));
}

ResponseEnvelope handle_project_activate(const RequestEnvelope& request, const std::string&) {
  std::optional<std::string> root = project_root_from_payload(request.payload.text);
  if (!root) return missing_root_error(request, "project.activate");
  bind_active_project(request, *root);
  json::Value data = json::Value::object();
  data["status"] = "ok";
  data["active_project"] = *root;
  data["context_key"] = context_key(request);
  return ok_envelope(request, std::move(data));
}

ResponseEnvelope handle_system_warmup(const RequestEnvelope& request, const std::string&) {
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> root = project_root_from_payload(request.payload.text);
  if (!root) return missing_root_error(request, "system.warmup");
  // Bound before the walk, so the binding holds even if the warmup then fails.
  bind_active_project(request, *root);
  engine::Result<std::vector<std::string>> changed = run_warmup(*root);
  // Set after a failed warmup too: the flag tells that one was run, not that it succeeded.
  adapter_state().set_warmed_up();
  if (!changed) return internal_error(request, "system.warmup failed: " + changed.error().text);

  json::Value data = json::Value::object();
  data["status"] = "ready";
  data["adapter"] = "vorn_adapter";
  data["message"] = "internal warmup completed";
  data["project_root"] = *root;
  // The count must be read before the next line moves the vector away.
  data["reindexed_files"] = changed->size();
  data["changed_files"] = std::move(*changed);
  // Whole milliseconds, rounded down: a warmup that takes less than one reports 0.
  data["duration_ms"] = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
  return ok_envelope(request, std::move(data));
}

}  // namespace adapter
