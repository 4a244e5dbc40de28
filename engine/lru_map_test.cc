#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"

namespace engine {
namespace {

TEST(LruMap, DropsTheLeastRecentlyUsedFirst) {
  LruMap<int> map(30);
  map.store("a", 1, 10);
  map.store("b", 2, 10);
  map.store("c", 3, 10);
  ASSERT_NE(map.find("a"), nullptr);  // a is now the most recently used
  map.store("d", 4, 10);              // b goes
  EXPECT_EQ(map.find("b"), nullptr);
  ASSERT_NE(map.find("a"), nullptr);
  EXPECT_EQ(*map.find("a"), 1);
  EXPECT_NE(map.find("c"), nullptr);
  EXPECT_NE(map.find("d"), nullptr);
  EXPECT_EQ(map.bytes(), 30u);
  map.store("e", 5, 25);  // needs the room of three entries
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.bytes(), 25u);
}

TEST(LruMap, ReplacingAnEntryCountsOnlyItsNewSize) {
  LruMap<std::string> map(100);
  map.store("k", "old", 60);
  map.store("k", "new", 30);
  EXPECT_EQ(map.bytes(), 30u);
  EXPECT_EQ(*map.find("k"), "new");
  map.erase("k");
  EXPECT_EQ(map.bytes(), 0u);
  EXPECT_EQ(map.find("k"), nullptr);
}

TEST(LruMap, AnEntryLargerThanTheBudgetIsNotKept) {
  LruMap<int> map(10);
  map.store("small", 1, 5);
  map.store("huge", 2, 11);
  EXPECT_EQ(map.find("huge"), nullptr);
  EXPECT_NE(map.find("small"), nullptr);
  map.store("small", 3, 11);  // and it does not keep an older value either
  EXPECT_EQ(map.find("small"), nullptr);
  EXPECT_EQ(map.bytes(), 0u);
}

}  // namespace
}  // namespace engine
