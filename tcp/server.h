// The service host: listener, accept loop and the per-connection line protocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace adapter {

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

// Builds the runtime, listens on VORN_ADAPTER_ADDR (default DEFAULT_LISTEN_ADDR), prints
// the ready line and serves until bind or accept fails; returns the exit status after
// writing "Error: {}" to standard error.
int run_service();

}  // namespace adapter
