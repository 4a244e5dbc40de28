// The kept index's table of declared names: where each name occurs (a file and an entry in
// it), found by open addressing on the name. The names, and each once lower-cased, are kept
// side by side in two texts: a fuzzy lookup searches the lower-cased one from end to end
// instead of stopping at every name.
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

// One declared name: where its text and its lower-cased text are in the table's texts
// (NameTable::name and NameTable::folded give them). A file's occurrences are adjacent and
// in entry order.
struct NameSlot {
  uint32_t name_at = 0;
  uint32_t name_size = 0;
  uint32_t folded_at = 0;
  uint32_t folded_size = 0;
  std::vector<Occurrence> occurrences;  // empty once no file declares the name
};

// A slot some file declares whose lower-cased name contains a needle: the slot, its name
// and that lower-cased name.
struct FoldedMatch {
  const NameSlot* slot;
  std::string_view name;
  std::string_view folded;
};

// The names of one root's files. Not thread-safe; the const members may run at once.
class NameTable {
 public:
  // Appends an occurrence of `name`. REQUIRES: the file's earlier occurrences were added
  // just before it, in entry order. False when the name is not ASCII (it is added anyway).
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

  // The text of a slot's name, and that name lower-cased by unicode_lower (the regex mode's
  // names are ASCII, as both patterns capture [A-Za-z_][A-Za-z0-9_]*, so theirs is the
  // ASCII mapping; the syntax mode's may be any UTF-8). Valid until the next change.
  std::string_view name(const NameSlot& slot) const {
    return std::string_view(names_).substr(slot.name_at, slot.name_size);
  }
  std::string_view folded(const NameSlot& slot) const {
    return std::string_view(folded_).substr(slot.folded_at, slot.folded_size);
  }

  // The slots some file declares whose lower-cased name contains `needle`, in slot order,
  // each once. REQUIRES: !needle.empty().
  std::vector<FoldedMatch> containing(std::string_view needle) const;

  // Heap bytes of the slots, their occurrences and texts, and of the open-addressed table.
  std::size_t slot_bytes() const { return slot_bytes_; }
  std::size_t table_bytes() const { return table_.capacity() * sizeof(uint32_t); }

 private:
  static constexpr uint32_t NO_SLOT = UINT32_MAX;

  uint32_t find_slot(std::string_view name) const;
  void insert_slot(uint32_t slot_id);
  void place_slot(uint32_t slot_id);
  void append_texts(NameSlot& slot, std::string_view name);

  std::deque<NameSlot> slots_;
  // The slots' names, and the same lower-cased, in slot order; each lower-cased name is
  // followed by a NUL. Offsets fit 32 bits: all kept roots together take at most 1 GiB.
  std::string names_;
  std::string folded_;
  std::vector<uint32_t> table_;  // slot ids plus one by name, 0 for free; open addressing
  std::size_t dead_slots_ = 0;
  std::size_t slot_bytes_ = 0;
};

}  // namespace engine
