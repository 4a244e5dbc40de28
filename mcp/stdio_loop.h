// The stdio transport: JSON-RPC messages one per line on the input, answers one per line on
// the output, as each is ready (not necessarily in the order of the requests, as JSON-RPC
// allows).
//
// The calling thread reads and classifies lines; MAX_IN_FLIGHT worker threads answer the
// requests, so a "ping" is not kept behind a slow tool call and the reading never stops.
// That is what lets "notifications/cancelled" reach a request that is queued or running: a
// queued one is not run, a running one's language-server work is stopped, and either's
// answer is dropped. A request whose "_meta" has a "progressToken" gets a progress
// notification when it starts and every PROGRESS_INTERVAL while it runs. The reader stops
// taking lines while MAX_QUEUED messages, or MAX_QUEUED_BYTES of them, wait, which bounds the
// memory a flood can take: a waiting message holds its text, not a parsed tree.
#pragma once

#include <chrono>
#include <cstddef>

#include "mcp/session.h"

namespace mcp {

inline constexpr std::size_t MAX_IN_FLIGHT = 4;
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{1000};
inline constexpr std::size_t MAX_QUEUED = 256;
// One message is always taken, however long, so a line up to the line limit is answered.
inline constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{64} << 20;

// Whether a message of `bytes` may join `queued` messages of `queued_bytes` in all: at most
// MAX_QUEUED messages and MAX_QUEUED_BYTES, except that an empty queue takes any message.
bool queue_has_room(std::size_t queued, std::size_t queued_bytes, std::size_t bytes);

// Serves `session` over the descriptors until the input ends (the queued requests are then
// answered first, and the input's end cancels nothing) or the output can no longer be written. Returns the exit status: 0, or 1
// when a line was longer than the line limit (after answering it with a parse error).
int serve_stdio(Session& session, int input_fd, int output_fd);

}  // namespace mcp
