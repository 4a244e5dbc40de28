/*
 * Tests two helpers of the service host: the layout of the stop message, and the raising of the
 * open file limit, which acts on the test process itself.
 */
#include "tcp/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace adapter {
namespace {

TEST(Server, StopMessageFormats) {
  // No cause, one and two: numbers appear from two causes on.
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

TEST(Server, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // Half the hard limit leaves something to raise. The hard limit stays untouched, since an
  // unprivileged process could not restore it.
  lowered.rlim_cur = before.rlim_max / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  raise_open_file_limit();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
}

}  // namespace
}  // namespace adapter
