/*
 * Unwraps IPv4-mapped addresses before testing them, since the IPv6 loopback check alone would
 * refuse ::ffff:127.0.0.1.
 */
#include "tcp/loopback.h"

namespace adapter {

bool is_loopback_address(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace adapter
