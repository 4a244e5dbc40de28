/*
 * Holds the state that the threads answering one client share, and sends their actions to the
 * service. The root is published once, waking threads blocked in root(), and is then bound with
 * project.activate. Warmup moves from cold through running to done, and one slot keeps the latest
 * listing. mutex_ guards this state but is released before run(), which blocks, and before calls
 * that lock it again.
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

// Revisions before this one have no structured tool results.
constexpr std::string_view FIRST_STRUCTURED_VERSION = "2025-06-18";

}  // namespace

// An empty `root` leaves root_ unset, which means "not known yet"; a refused root is a set but
// empty string.
Session::Session(std::string root, std::string fallback_root, bool allow_outside_root)
    : allow_outside_root_(allow_outside_root), fallback_root_(std::move(fallback_root)) {
  if (!root.empty()) root_ = std::move(root);
}

bool Session::ask_for_roots() {
  std::lock_guard lock(mutex_);
  if (root_ || roots_asked_) return false;
  roots_asked_ = true;
  return true;
}

void Session::set_root(std::string root) {
  {
    std::lock_guard lock(mutex_);
    if (root_) return;
    // The refusal still sets root_, to an empty string, so waiting threads wake; the reason is
    // stored under the same lock, before they can look for it.
    if (root == "/") {
      root_refusal_ = "the project root would be `/`, the whole file system";
      root.clear();
    }
    root_ = std::move(root);
    changed_.notify_all();
  }
  if (root_refusal().empty()) bind_root();
}

void Session::use_fallback_root() { set_root(fallback_root_); }

std::string Session::root() {
  bool fall_back = false;
  {
    std::unique_lock lock(mutex_);
    fall_back = !root_ && !roots_asked_;
  }
  // Nobody asked the client: the working directory serves.
  if (fall_back) use_fallback_root();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return root_.has_value(); });
  return *root_;
}

std::string Session::root_refusal() {
  std::lock_guard lock(mutex_);
  return root_refusal_;
}

void Session::set_protocol_version(std::string version) {
  std::lock_guard lock(mutex_);
  protocol_version_ = std::move(version);
}

std::string Session::protocol_version() {
  std::lock_guard lock(mutex_);
  return protocol_version_;
}

bool Session::structured_results() {
  std::string version = protocol_version();
  // Dated revisions compare as text.
  return version.empty() || version >= FIRST_STRUCTURED_VERSION;
}

void Session::set_client_roots(bool offered) {
  std::lock_guard lock(mutex_);
  client_roots_ = offered;
}

bool Session::client_roots() {
  std::lock_guard lock(mutex_);
  return client_roots_;
}

void Session::bind_root() {
  std::string root;
  {
    std::lock_guard lock(mutex_);
    root = root_.value_or("");
  }
  ActionAnswer answer = run("project.activate", root_payload(root));
  if (!answer.ok) report("project.activate", answer);
}

ActionAnswer Session::run(std::string action, json::Value payload) {
  // The atomic increment gives concurrent calls distinct numbers, starting at 1, without taking
  // mutex_.
  return run_request(make_request(std::move(action), std::move(payload), SESSION_ID, ++sequence_));
}

ActionAnswer Session::warm_up() {
  {
    std::lock_guard lock(mutex_);
    // A session already done stays done, so repeating the warmup does not make warm_up_once()
    // callers wait again.
    if (warmup_ == Warmup::cold) warmup_ = Warmup::running;
  }
  ActionAnswer answer = run("system.warmup", root_payload(root()));
  std::lock_guard lock(mutex_);
  warmup_ = Warmup::done;
  changed_.notify_all();
  return answer;
}

void Session::warm_up_once() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return warmup_ != Warmup::running; });
    if (warmup_ == Warmup::done) return;
    // Claimed under the lock that saw `cold`, so of several waiting threads only one goes on to
    // run the warmup.
    warmup_ = Warmup::running;
  }
  ActionAnswer answer = run("system.warmup", root_payload(root()));
  {
    std::lock_guard lock(mutex_);
    warmup_ = Warmup::done;
    changed_.notify_all();
  }
  if (!answer.ok) report("system.warmup", answer);
}

std::shared_ptr<const CachedMap> Session::cached_map(const std::string& key, uint64_t generation) {
  std::lock_guard lock(mutex_);
  // A cursor from generation 3 finds nothing once generation 4 is kept, even for the same key.
  if (map_ && map_->key == key && map_->generation == generation) return map_;
  return nullptr;
}

std::shared_ptr<const CachedMap> Session::keep_map(CachedMap map) {
  std::lock_guard lock(mutex_);
  // Counting starts at 1, so the default generation 0 never matches a kept map. Readers of the
  // replaced map still hold it through their own pointer.
  map.generation = ++generation_;
  map_ = std::make_shared<const CachedMap>(std::move(map));
  return map_;
}

void Session::drop_map(uint64_t generation) {
  std::lock_guard lock(mutex_);
  // A late drop of an older generation leaves a newer listing in place.
  if (map_ && map_->generation == generation) map_.reset();
}

}  // namespace mcp
