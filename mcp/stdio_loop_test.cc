/*
 * Checks the queue's admission rule at its edges: the last message that still fits by count or by
 * bytes, the first that does not, and the empty queue, which takes even a message of twice the
 * byte limit.
 */
#include "mcp/stdio_loop.h"

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(StdioLoop, QueueHasRoomByCountAndBytes) {
  static const struct {
    std::size_t queued;
    std::size_t queued_bytes;
    std::size_t bytes;
    bool room;
  } cases[] = {
      {0, 0, 0, true},
      {0, 0, MAX_QUEUED_BYTES * 2, true},  // one message is always taken
      {1, 10, MAX_QUEUED_BYTES - 10, true},
      {1, 10, MAX_QUEUED_BYTES - 9, false},
      {1, MAX_QUEUED_BYTES, 0, true},
      {MAX_QUEUED - 1, 0, 1, true},
      {MAX_QUEUED, 0, 1, false},
      {16, 16 * (std::size_t{4} << 20), std::size_t{4} << 20, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(queue_has_room(c.queued, c.queued_bytes, c.bytes), c.room)
        << c.queued << " messages of " << c.queued_bytes << " bytes, then " << c.bytes;
  }
}

}  // namespace
}  // namespace mcp
