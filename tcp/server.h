// The service host: listener, accept loop and the per-connection line protocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace adapter {

// What `vorn_adapter --version` prints after the program's name.
inline constexpr std::string_view SERVICE_VERSION = "0.1.0";

// A failure that stops the service, with the chain of failures that caused it.
struct StopFailure {
  std::string text;
  std::vector<std::string> causes;
};

// "{text}", then for causes "\n\nCaused by:" and one line per cause indented by four
// spaces ("    {cause}" for one, "    {i}: {cause}" numbered from 0 for several). No final
// line feed.
std::string stop_message(const StopFailure& failure);

// Raises the soft limit of open files to the hard limit, so the number of connections is
// bounded by the system rather than by the usual default of 1024. Leaves the limits as they
// are when they cannot be read or changed.
void raise_open_file_limit();

// "vorn_adapter: cannot listen on {address} ({origin})\n": the line that follows the
// "Error: " line of a listen address that cannot be resolved or bound. An address that is
// empty, has blanks at either end or holds a control character is written as a JSON string.
std::string cannot_listen_line(std::string_view address, std::string_view origin);

// Builds the runtime, listens on VORN_ADAPTER_ADDR (default DEFAULT_LISTEN_ADDR), prints
// the ready line and serves until bind or accept fails; returns the exit status after
// writing "Error: {}" to standard error (followed by cannot_listen_line when the address
// could not be resolved or bound).
int run_service();

}  // namespace adapter
