// The MCP front's session with the service: the project root it serves, its own context key
// in the adapter's session state, the one-time warmup and the repository map being paged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/action_call.h"

namespace mcp {

// The file list of one repository map, kept while an agent pages through it.
struct CachedMap {
  uint64_t generation = 0;
  std::string root;
  std::vector<std::string> files;  // compact JSON of each file, in the map's order
};

// Not thread-safe: one session belongs to the one thread that answers the messages.
class Session {
 public:
  // The context key this front uses in the adapter's session state.
  static constexpr const char* SESSION_ID = "vorn_mcp";

  explicit Session(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }

  // Binds the root to this session ("project.activate"), so actions without a root of
  // their own run against it.
  void bind_root();

  // Runs one action for this session. Blocks while it runs.
  ActionAnswer run(std::string action, json::Value payload);

  // "system.warmup" of the root; the session counts as warmed up from then on, whatever
  // the answer.
  ActionAnswer warm_up();
  // warm_up(), unless this session has warmed up already. A failed warmup is reported on
  // standard error; the action that needed it answers for itself.
  void warm_up_once();

  // The kept map of `root` cut under `generation`, or nullptr.
  const CachedMap* cached_map(const std::string& root, uint64_t generation) const;
  // Keeps `files` as the map of `root` under a new generation and returns it.
  const CachedMap& keep_map(std::string root, std::vector<std::string> files);
  void drop_map() { map_.reset(); }

 private:
  std::string root_;
  uint64_t sequence_ = 0;
  bool warmed_up_ = false;
  uint64_t generation_ = 0;
  std::optional<CachedMap> map_;
};

}  // namespace mcp
