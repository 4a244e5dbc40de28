#include "tcp/loopback.h"

#include <gtest/gtest.h>

namespace adapter {
namespace {

TEST(Loopback, OnlyAddressesOfThisMachinesLoopbackCount) {
  static const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:127.9.9.9", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"192.0.2.2", false},
      {"::", false},
      {"::2", false},
      {"fe80::1", false},
      {"fd00::2", false},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},
      {"::ffff:0.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_loopback_address(asio::ip::make_address(c.address)), c.loopback) << c.address;
  }
}

}  // namespace
}  // namespace adapter
