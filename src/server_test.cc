/*
 * Checks how a stop failure and its chain of causes become text, and the default listen address.
 */
#include "src/server.h"

#include <gtest/gtest.h>

namespace adapter {
namespace {

TEST(Server, StopMessageFormats) {
  // One row per layout: no cause adds nothing, a single cause is unnumbered, and two causes are
  // numbered from 0.
  static const struct {
    StopFailure failure;
    const char* expected;
  } cases[] = {
      {{"Address already in use", {}}, "Address already in use"},
      {{"bind failed", {"Address already in use"}},
       "bind failed\n\nCaused by:\n    Address already in use"},
      {{"bind failed", {"listener", "Address already in use"}},
       "bind failed\n\nCaused by:\n    0: listener\n    1: Address already in use"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stop_message(c.failure), c.expected) << c.failure.text;
  }
}

TEST(Server, DefaultAddressIsLoopback) { EXPECT_EQ(DEFAULT_LISTEN_ADDR, "127.0.0.1:8787"); }

}  // namespace
}  // namespace adapter
