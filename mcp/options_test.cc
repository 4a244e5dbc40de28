/*
 * Runs parse_options over a table of command lines and checks either the exact error text or every
 * field of the result.
 */
#include "mcp/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace mcp {
namespace {

// The rows cover both spellings of --root, each with a missing or empty value, and "--rooted",
// which must not pass as a form of --root.
TEST(Options, ReadsTheCommandLine) {
  static const struct {
    std::vector<const char*> args;
    const char* root;   // empty: none given
    const char* error;  // not empty: fails
    bool help;
    bool version;
    bool allow_outside_root = false;
  } cases[] = {
      {{}, "", "", false, false},
      {{"--root", "/tmp/p"}, "/tmp/p", "", false, false},
      {{"--root=rel/dir"}, "rel/dir", "", false, false},
      {{"--help"}, "", "", true, false},
      {{"-h", "--version"}, "", "", true, true},
      {{"--allow-outside-root", "--root", "p"}, "p", "", false, false, true},
      {{"--root"}, "", "--root needs a directory", false, false},
      {{"--root", ""}, "", "--root needs a directory", false, false},
      {{"--root="}, "", "--root needs a directory", false, false},
      {{"--rooted"}, "", "unknown option `--rooted`", false, false},
      {{"dir"}, "", "unknown option `dir`", false, false},
  };
  for (const auto& c : cases) {
    // The parser starts at index 1, so a program name has to fill index 0.
    std::vector<const char*> argv = {"vorn_mcp"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Labels a failure with the row's first argument.
    std::string line = argv.size() > 1 ? argv[1] : "(none)";
    engine::Result<Options> options = parse_options(static_cast<int>(argv.size()), argv.data());
    if (!std::string(c.error).empty()) {
      ASSERT_FALSE(options) << line;
      EXPECT_EQ(options.error().text, c.error) << line;
      // A failed result holds no options, so the field checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(options) << line;
    EXPECT_EQ(options->root, c.root) << line;
    EXPECT_EQ(options->help, c.help) << line;
    EXPECT_EQ(options->version, c.version) << line;
    EXPECT_EQ(options->allow_outside_root, c.allow_outside_root) << line;
  }
}

}  // namespace
}  // namespace mcp
