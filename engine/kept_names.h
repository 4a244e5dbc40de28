// The kept index's table of declared names: where each name occurs (a file and an entry in
// it), found by open addressing on the name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Where a declared name occurs: a file and the index of the entry in it.
struct Occurrence {
  uint32_t file;
  uint32_t entry;
};

// One declared name. A file's occurrences are adjacent and in entry order. The regex mode's
// names are ASCII (both patterns capture [A-Za-z_][A-Za-z0-9_]*), so their full lower-case
// mapping is the ASCII one; the syntax mode's may be any UTF-8. Either is made when a fuzzy
// lookup needs it instead of being kept.
struct NameSlot {
  std::string name;
  std::vector<Occurrence> occurrences;  // empty once no file declares the name
};

// The names of one root's files. Not thread-safe; the const members may run at once.
class NameTable {
 public:
  // Appends an occurrence of `name`. REQUIRES: the file's earlier occurrences were added
  // just before it, in entry order. False when the name is not ASCII (it is added anyway,
  // but a fuzzy lookup would lower it wrongly).
  bool add(std::string_view name, Occurrence occurrence);

  // Removes the occurrences of `name` in `file`; call compact_if_sparse() once the file's
  // names are all removed.
  void remove(std::string_view name, uint32_t file);

  // Builds the table anew without the names no file declares any more, once they are many
  // and more than half. Slots move; occurrences name files, so they stay valid.
  void compact_if_sparse();

  // The slot of `name`, or nullptr; a slot may have no occurrences left.
  const NameSlot* find(std::string_view name) const;

  // Every slot, in the order the names were first added (compaction keeps it).
  const std::deque<NameSlot>& slots() const { return slots_; }

  // Heap bytes of the slots and their occurrences, and of the open-addressed table.
  std::size_t slot_bytes() const { return slot_bytes_; }
  std::size_t table_bytes() const { return table_.capacity() * sizeof(uint32_t); }

 private:
  static constexpr uint32_t NO_SLOT = UINT32_MAX;

  uint32_t find_slot(std::string_view name) const;
  void insert_slot(uint32_t slot_id);
  void place_slot(uint32_t slot_id);

  std::deque<NameSlot> slots_;
  std::vector<uint32_t> table_;  // slot ids plus one by name, 0 for free; open addressing
  std::size_t dead_slots_ = 0;
  std::size_t slot_bytes_ = 0;
};

}  // namespace engine
