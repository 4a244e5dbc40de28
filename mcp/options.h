// The command line of vorn_mcp.
#pragma once

#include <string>

#include "engine/engine.h"

namespace mcp {

struct Options {
  std::string root;                // --root DIR; empty: the client's first root, else "."
  bool allow_outside_root = false;  // --allow-outside-root: apply_patch may write anywhere
  bool help = false;                // --help
  bool version = false;    // --version
};

// Reads "--root DIR", "--root=DIR", "--allow-outside-root", "--help" and "--version". Fails with a sentence naming
// the offending argument ("unknown option `-x`", "--root needs a directory").
engine::Result<Options> parse_options(int argc, const char* const* argv);

// The --help text, ending in a line feed.
std::string usage_text();

}  // namespace mcp
