#include "engine/kept_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace engine {
namespace {

// Written out: g++ 12 warns falsely on "literal" + std::to_string(i).
std::string name_of_file(uint32_t file) { return std::string("N").append(std::to_string(file)); }

// "file:entry ..." of the occurrences of `name`; "absent" when it has no slot.
std::string occurrences_of(const NameTable& names, const std::string& name) {
  const NameSlot* slot = names.find(name);
  if (!slot) return "absent";
  std::string out;
  for (const Occurrence& o : slot->occurrences) {
    if (!out.empty()) out += ' ';
    out.append(std::to_string(o.file)).append(":").append(std::to_string(o.entry));
  }
  return out;
}

// "name/folded ..." of the slots whose lower-cased name contains `needle`.
std::string containing(const NameTable& names, std::string_view needle) {
  std::string out;
  for (const FoldedMatch& m : names.containing(needle)) {
    if (!out.empty()) out += ' ';
    out.append(m.name).append("/").append(m.folded);
  }
  return out;
}

TEST(KeptNames, ContainingFindsEachDeclaredNameOnceInSlotOrder) {
  NameTable names;
  for (const char* name : {"HashMap", "mapHashMap", "Map", "ab", "cd", "\xc3\x89t\xc3\xa9", "gone"})
    names.add(name, {1, 0});
  names.remove("gone", 1);
  static const struct {
    std::string_view needle;
    const char* found;
  } cases[] = {
      {"map", "HashMap/hashmap mapHashMap/maphashmap Map/map"},
      {"hashmap", "HashMap/hashmap mapHashMap/maphashmap"},
      {"p", "HashMap/hashmap mapHashMap/maphashmap Map/map"},
      {"bc", ""},                          // not across two names
      {std::string_view("b\0c", 3), ""},   // nor across the NUL between them
      {std::string_view("ab\0", 3), ""},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89t\xc3\xa9/\xc3\xa9t\xc3\xa9"},
      {"gone", ""},  // no file declares it
      {"d", "cd/cd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(containing(names, c.needle), c.found) << std::string(c.needle);
}

TEST(KeptNames, ContainingSeesTheNamesLeftAfterCompaction) {
  constexpr uint32_t FILES = 5000, REMOVED = 4097;
  NameTable names;
  for (uint32_t file = 0; file < FILES; ++file) ASSERT_TRUE(names.add(name_of_file(file), {file, 0}));
  for (uint32_t file = 0; file < REMOVED; ++file) {
    names.remove(name_of_file(file), file);
    names.compact_if_sparse();
  }
  ASSERT_EQ(names.slots().size(), FILES - REMOVED);
  EXPECT_EQ(containing(names, "n4999"), "N4999/n4999");
  EXPECT_EQ(containing(names, "n409"), "N4097/n4097 N4098/n4098 N4099/n4099");
  EXPECT_EQ(containing(names, "n1"), "");
}

TEST(KeptNames, RemoveTakesOnlyTheOccurrencesOfThatFile) {
  NameTable names;
  EXPECT_TRUE(names.add("run", {1, 0}));
  EXPECT_TRUE(names.add("run", {1, 3}));
  EXPECT_TRUE(names.add("run", {2, 1}));
  EXPECT_TRUE(names.add("run", {3, 0}));
  EXPECT_TRUE(names.add("draw", {2, 0}));
  names.remove("run", 2);
  EXPECT_EQ(occurrences_of(names, "run"), "1:0 1:3 3:0");
  EXPECT_EQ(occurrences_of(names, "draw"), "2:0");
  names.remove("run", 2);  // a file's second entry of the same name finds nothing left
  names.remove("absent", 1);
  EXPECT_EQ(occurrences_of(names, "run"), "1:0 1:3 3:0");
  names.remove("run", 1);
  EXPECT_EQ(occurrences_of(names, "run"), "3:0");
  EXPECT_FALSE(names.add("caf\xc3\xa9", {4, 0}));
}

// Many names that no file declares any more are dropped, and what stays is found again.
TEST(KeptNames, CompactionKeepsTheLiveNamesFindable) {
  // Compaction comes once more than 4096 names and more than half are dead.
  constexpr uint32_t FILES = 5000, REMOVED = 4097;
  NameTable names;
  for (uint32_t file = 0; file < FILES; ++file) {
    ASSERT_TRUE(names.add(name_of_file(file), {file, 0}));
    ASSERT_TRUE(names.add("shared", {file, 1}));
  }
  std::size_t bytes_before = names.slot_bytes();
  for (uint32_t file = 0; file < REMOVED; ++file) {
    names.remove(name_of_file(file), file);
    names.remove("shared", file);
    names.compact_if_sparse();
  }
  EXPECT_EQ(names.slots().size(), FILES - REMOVED + 1);
  EXPECT_LT(names.slot_bytes(), bytes_before);
  for (uint32_t file = 0; file < FILES; ++file) {
    std::string expected = file < REMOVED ? "absent" : std::to_string(file).append(":0");
    EXPECT_EQ(occurrences_of(names, name_of_file(file)), expected) << file;
  }
  EXPECT_EQ(occurrences_of(names, "shared").substr(0, 11), "4097:1 4098");
  ASSERT_TRUE(names.add(name_of_file(7), {7, 0}));  // declared again after it went
  EXPECT_EQ(occurrences_of(names, name_of_file(7)), "7:0");
}

TEST(KeptNames, ANameDeclaredAgainIsNoLongerCountedDead) {
  constexpr uint32_t FILES = 5000;
  NameTable names;
  for (uint32_t file = 0; file < FILES; ++file)
    ASSERT_TRUE(names.add(name_of_file(file), {file, 0}));
  auto remove_file = [&](uint32_t file) {
    names.remove(name_of_file(file), file);
    names.compact_if_sparse();
  };
  for (uint32_t file = 0; file < 4096; ++file) remove_file(file);
  ASSERT_TRUE(names.add(name_of_file(0), {0, 0}));
  remove_file(4096);
  EXPECT_EQ(names.slots().size(), FILES);  // 4096 dead: not yet more than 4096
  remove_file(4097);
  EXPECT_EQ(names.slots().size(), FILES - 4097);
  EXPECT_EQ(occurrences_of(names, name_of_file(0)), "0:0");
}

}  // namespace
}  // namespace engine
