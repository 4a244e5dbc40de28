/*
 * Reads the arguments from left to right into one Options and stops at the first it cannot take.
 * Only the form is checked here; main tests that the root is a directory.
 */
#include "mcp/options.h"

#include <string_view>

namespace mcp {

engine::Result<Options> parse_options(int argc, const char* const* argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      // Does not end the scan, so a bad argument after --help still makes the parse fail.
      options.help = true;
    } else if (argument == "--allow-outside-root") {
      options.allow_outside_root = true;
    } else if (argument == "--version") {
      options.version = true;
    } else if (argument == "--root") {
      // The next argument is taken as the directory whatever it looks like, even if it starts with
      // a dash. A repeated --root overwrites the earlier one.
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        return engine::Error{"--root needs a directory"};
      }
      options.root = argv[++i];
    } else if (argument.starts_with("--root=")) {
      // Seven is the length of "--root=".
      argument.remove_prefix(7);
      if (argument.empty()) return engine::Error{"--root needs a directory"};
      options.root = std::string(argument);
    } else {
      return engine::Error{"unknown option `" + std::string(argument) + "`"};
    }
  }
  return options;
}

// main prints this to standard output for --help and to standard error after a parse error.
std::string usage_text() {
  return "usage: vorn_mcp [--root DIR] [--allow-outside-root]\n"
         "\n"
         "An MCP server over standard input and output: JSON-RPC 2.0, one message per line.\n"
         "It serves the code-intelligence actions as tools for the project under DIR\n"
         "(default: the client's first root, else the working directory; never /) and\n"
         "exits when its input ends.\n"
         "\n"
         "  --root DIR             the project root\n"
         "  --allow-outside-root   let apply_patch write files outside the project root\n"
         "  --help                 this text\n"
         "  --version              the version\n";
}

}  // namespace mcp
