/*
 * Runs the service's actions for one session and numbers each request. Between messages it
 * remembers whether a warmup was tried and the last map kept for paging.
 */
#include "mcp/session.h"

#include <cstdio>
#include <utility>

namespace mcp {

namespace {

json::Value root_payload(const std::string& root) { return json::Value::object({{"path", root}}); }

void report(const char* what, const ActionAnswer& answer) {
  std::string message = answer.error.is_object() ? answer.error.value("message", "") : "";
  std::fprintf(stderr, "vorn_mcp: %s failed: %s\n", what, message.c_str());
}

}  // namespace

void Session::bind_root() {
  ActionAnswer answer = run("project.activate", root_payload(root_));
  if (!answer.ok) report("project.activate", answer);
}

ActionAnswer Session::run(std::string action, json::Value payload) {
  return run_request(make_request(std::move(action), std::move(payload), SESSION_ID, ++sequence_));
}

ActionAnswer Session::warm_up() {
  // Set before the action runs, so a failed warmup is not tried again before every lookup.
  warmed_up_ = true;
  return run("system.warmup", root_payload(root_));
}

void Session::warm_up_once() {
  if (warmed_up_) return;
  ActionAnswer answer = warm_up();
  if (!answer.ok) report("system.warmup", answer);
}

const CachedMap* Session::cached_map(const std::string& root, uint64_t generation) const {
  // The root is compared too, so a cursor sent with another `path` does not page through this map.
  if (map_ && map_->root == root && map_->generation == generation) return &*map_;
  return nullptr;
}

const CachedMap& Session::keep_map(std::string root, std::vector<std::string> files) {
  // Generations start at 1. Replacing the map invalidates pointers from cached_map and leaves
  // older cursors without a match.
  map_ = CachedMap{++generation_, std::move(root), std::move(files)};
  return *map_;
}

}  // namespace mcp
