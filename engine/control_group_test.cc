/*
 * Checks the path walk on literal text, without reading the machine's own groups. The cases cover
 * a missing final line feed, a trailing slash, and inputs that give no groups, such as "0::"
 * without a path.
 */
#include "engine/control_group.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(ControlGroup, GroupsUpFromTheVersionTwoLine) {
  using Groups = std::vector<std::string>;
  static const struct {
    const char* text;
    Groups groups;
  } cases[] = {
      {"0::/\n", {"/"}},
      {"0::/a/b\n", {"/a/b", "/a", "/"}},
      {"0::/user.slice/session-2.scope", {"/user.slice/session-2.scope", "/user.slice", "/"}},
      {"0::/a/\n", {"/a", "/"}},
      {"9:name=systemd:/x\n4:memory:/y\n0::/z\n", {"/z", "/"}},  // v1 lines are passed over
      {"4:memory:/y\n", {}},
      {"", {}},
      {"0::\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(groups_up_from(c.text), c.groups) << c.text;
}

}  // namespace
}  // namespace engine
