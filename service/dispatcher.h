// The action dispatcher: the version gate, then the route from a decoded "v0" request to
// its handler, the preconditions in their fixed order and every outcome wrapped in a
// response envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/envelope.h"

namespace adapter {

// Dispatches a "v0" envelope; answers any other version with "unsupported version: {}".
ResponseEnvelope check_version_and_dispatch(const RequestEnvelope& request);

// Never fails: every outcome, an unknown action included, is an envelope. Blocks while the
// handler's engine operation runs.
ResponseEnvelope dispatch_action(const RequestEnvelope& request);

// True when the action's handler may walk a tree, read files or start a process; the
// connection runs such requests on the blocking pool instead of an I/O worker.
bool action_blocks(std::string_view action);

// The payload's root, else the root bound to the request's context key, else none.
std::optional<std::string> resolve_project_root(const RequestEnvelope& request);

}  // namespace adapter
