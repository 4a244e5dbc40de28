// The MCP front's session with the service: the project root it serves, its own context key
// in the adapter's session state, the protocol revision the client speaks, the one-time
// warmup and the listings being paged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/action_call.h"

namespace mcp {

// One listing of a repository map (files or directories), kept while an agent pages it.
struct CachedMap {
  uint64_t generation = 0;
  std::string key;                 // what was listed: the root and the detail
  std::string detail;              // "declarations", "files" or "summary"
  std::string list_name;           // the page member that holds the items
  std::vector<std::string> items;  // compact JSON of each item, in page order
};

// Safe for any number of threads: the requests of one client are answered side by side.
// The root is set once, before or after the session starts (from the client's roots); the
// tools wait for it.
class Session {
 public:
  // The context key this front uses in the adapter's session state.
  static constexpr const char* SESSION_ID = "vorn_mcp";

  // A session for `root`, or, when it is empty, one whose root comes later: from the
  // client's roots when it is asked for them (ask_for_roots), else `fallback_root`.
  // REQUIRES: both are absolute and lexically normal when given.
  Session(std::string root, std::string fallback_root, bool allow_outside_root);

  // Whether the root is still to be learnt from the client; true once per session, and from
  // then on root() waits for set_root() or use_fallback_root().
  bool ask_for_roots();
  // Sets the root of a session made without one and binds it; later calls do nothing. The
  // root "/" is refused: the tools then answer that they have no root.
  void set_root(std::string root);
  void use_fallback_root();
  // The root (absolute), waiting until it is known. Empty when the root was refused; then
  // root_refusal() says why.
  std::string root();
  std::string root_refusal();

  bool allow_outside_root() const { return allow_outside_root_; }

  // The protocol revision "initialize" agreed on (the newest until then).
  void set_protocol_version(std::string version);
  std::string protocol_version();
  // Whether results may carry "structuredContent" (and tools an "outputSchema").
  bool structured_results();
  // Whether the client said in "initialize" that it offers roots.
  void set_client_roots(bool offered);
  bool client_roots();

  // Binds the root to this session ("project.activate"), so actions without a root of
  // their own run against it.
  void bind_root();

  // Runs one action for this session. Blocks while it runs.
  ActionAnswer run(std::string action, json::Value payload);

  // "system.warmup" of the root; the session counts as warmed up from then on, whatever
  // the answer.
  ActionAnswer warm_up();
  // warm_up(), unless this session has warmed up already; a call made while another thread
  // warms up waits for it. A failed warmup is reported on standard error; the action that
  // needed it answers for itself.
  void warm_up_once();

  // The kept listing of `key` cut under `generation`, or nullptr.
  std::shared_ptr<const CachedMap> cached_map(const std::string& key, uint64_t generation);
  // Keeps `map` (its generation is set here) and returns it.
  std::shared_ptr<const CachedMap> keep_map(CachedMap map);
  void drop_map(uint64_t generation);

 private:
  const bool allow_outside_root_;
  std::atomic<uint64_t> sequence_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> root_;
  const std::string fallback_root_;
  bool roots_asked_ = false;
  std::string root_refusal_;
  std::string protocol_version_;
  bool client_roots_ = false;
  enum class Warmup { cold, running, done } warmup_ = Warmup::cold;
  uint64_t generation_ = 0;
  std::shared_ptr<const CachedMap> map_;
};

}  // namespace mcp
