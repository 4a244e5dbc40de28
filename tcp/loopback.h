// Which peers the service answers: only programs on its own machine. It has no
// authentication, so a listener bound to any other network would let every host there
// patch files; a connection from a non-loopback peer is closed before anything is read.
#pragma once

#include <asio/ip/address.hpp>
#include <string_view>

namespace adapter {

// The failure text logged for a refused peer.
inline constexpr std::string_view NOT_LOOPBACK_PEER_TEXT = "refused: not a loopback peer";

// True for 127.0.0.0/8, ::1 and an IPv4 loopback address mapped into IPv6 (a dual-stack
// listener sees IPv4 peers that way).
bool is_loopback_address(const asio::ip::address& address);

}  // namespace adapter
