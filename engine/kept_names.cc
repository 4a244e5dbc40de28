/*
 * Keeps names with the places they occur in, and finds them exactly through a hash table or by
 * substring in one long lower-cased text. Slots refer to their texts by offset; the hash table
 * holds slot numbers plus one, 0 meaning free. Removal leaves an empty slot behind, which a new
 * declaration can revive and compact_if_sparse clears away by rebuilding everything. That replaces
 * the slots, so pointers got from a search do not outlast it.
 */
#include "engine/kept_names.h"

#include <string.h>

#include <algorithm>
#include <functional>

#include "engine/engine.h"

namespace engine {

bool NameTable::add(std::string_view name, Occurrence occurrence) {
  bool ascii = true;
  uint32_t slot_id = find_slot(name);
  if (slot_id == NO_SLOT) {
    // Checked for new slots only: a known name returns true, whatever its letters.
    ascii = is_ascii(name);  // always, with the fixed patterns
    slot_id = static_cast<uint32_t>(slots_.size());
    // The text must be stored before insert_slot, which hashes the name through the slot.
    append_texts(slots_.emplace_back(), name);
    insert_slot(slot_id);
    slot_bytes_ += sizeof(NameSlot);
  } else if (slots_[slot_id].occurrences.empty()) {
    --dead_slots_;  // declared again
  }
  NameSlot& slot = slots_[slot_id];
  std::size_t before = slot.occurrences.capacity();
  slot.occurrences.push_back(occurrence);
  // Counts growth of the capacity, not entries: going from 4 to 8 adds four, and a push within the
  // capacity adds nothing.
  slot_bytes_ +=
      (slot.occurrences.capacity() - before) * sizeof(Occurrence) + (before == 0 ? 16 : 0);
  return ascii;
}

void NameTable::remove(std::string_view name, uint32_t file) {
  uint32_t slot = find_slot(name);
  if (slot == NO_SLOT) return;
  auto& occurrences = slots_[slot].occurrences;
  // Erases one unbroken run, so a file's entries for a name must have been added together:
  // removing file 5 from 3, 5, 5, 8 leaves 3, 8.
  auto first = std::find_if(occurrences.begin(), occurrences.end(),
                            [&](const Occurrence& o) { return o.file == file; });
  if (first == occurrences.end()) return;  // gone with an earlier entry of that name
  auto last =
      std::find_if(first, occurrences.end(), [&](const Occurrence& o) { return o.file != file; });
  occurrences.erase(first, last);
  if (occurrences.empty()) ++dead_slots_;
}

void NameTable::compact_if_sparse() {
  // Of 10000 slots, 5000 dead are still kept; 5001 start the rebuild.
  if (dead_slots_ <= 4096 || dead_slots_ <= slots_.size() / 2) return;
  std::deque<NameSlot> live;
  std::string names, folded;
  // The old texts move aside because append_texts writes to the members while the old offsets are
  // still being read.
  names.swap(names_);
  folded.swap(folded_);
  slot_bytes_ = 0;
  for (NameSlot& slot : slots_) {
    if (slot.occurrences.empty()) continue;
    NameSlot& kept = live.emplace_back();
    append_texts(kept, std::string_view(names).substr(slot.name_at, slot.name_size));
    kept.occurrences = std::move(slot.occurrences);
    slot_bytes_ += sizeof(NameSlot) + 16 + kept.occurrences.capacity() * sizeof(Occurrence);
  }
  slots_ = std::move(live);
  std::size_t size = 64;
  while (size < (slots_.size() + 1) * 2) size *= 2;
  table_.assign(size, 0);
  for (uint32_t i = 0; i < slots_.size(); ++i) place_slot(i);
  dead_slots_ = 0;
}

const NameSlot* NameTable::find(std::string_view name) const {
  uint32_t slot = find_slot(name);
  return slot == NO_SLOT ? nullptr : &slots_[slot];
}

std::vector<FoldedMatch> NameTable::containing(std::string_view needle) const {
  std::vector<FoldedMatch> matches;
  const char* text = folded_.data();
  std::size_t from = 0;
  while (from < folded_.size()) {
    const void* hit = ::memmem(text + from, folded_.size() - from, needle.data(), needle.size());
    if (!hit) break;
    std::size_t at = static_cast<const char*>(hit) - text;
    // The slot whose lower-cased name holds `at`: the last to begin at or before it.
    auto slot = std::prev(std::upper_bound(
        slots_.begin(), slots_.end(), at,
        [](std::size_t offset, const NameSlot& s) { return offset < s.folded_at; }));
    std::size_t end = slot->folded_at + slot->folded_size;
    if (at + needle.size() > end) {
      from = at + 1;  // runs past the end of the name (a needle holding a NUL)
      continue;
    }
    if (!slot->occurrences.empty()) matches.push_back(FoldedMatch{&*slot, name(*slot), folded(*slot)});
    // Goes on after the name's closing NUL, so a name matches once however often it holds the
    // needle. In "draw\0redraw\0", "raw" hits at 1, the search resumes at 5, and the next hit is
    // at 8.
    from = end + 1;
  }
  return matches;
}

uint32_t NameTable::find_slot(std::string_view name) const {
  if (table_.empty()) return NO_SLOT;
  std::size_t mask = table_.size() - 1;
  // The mask needs a power of two as table size, and the probing ends because at least half the
  // places are free.
  for (std::size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
    uint32_t entry = table_[at];
    if (entry == 0) return NO_SLOT;
    if (this->name(slots_[entry - 1]) == name) return entry - 1;
  }
}

void NameTable::insert_slot(uint32_t slot_id) {
  // The new slot is already counted: the 32nd makes 66 > 64, and the table grows to 128.
  if ((slots_.size() + 1) * 2 > table_.size()) {
    std::size_t size = std::max<std::size_t>(64, table_.size() * 2);
    while (size < (slots_.size() + 1) * 2) size *= 2;
    table_.assign(size, 0);
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      if (i != slot_id) place_slot(i);
    }
  }
  place_slot(slot_id);
}

void NameTable::place_slot(uint32_t slot_id) {
  std::size_t mask = table_.size() - 1;
  std::size_t at = std::hash<std::string_view>()(name(slots_[slot_id])) & mask;
  while (table_[at] != 0) at = (at + 1) & mask;
  table_[at] = slot_id + 1;
}

// Appends `name` and its lower-cased form to the texts and points `slot` at them.
void NameTable::append_texts(NameSlot& slot, std::string_view name) {
  std::size_t before = names_.capacity() + folded_.capacity();
  std::string lowered = unicode_lower(name);
  slot.name_at = static_cast<uint32_t>(names_.size());
  slot.name_size = static_cast<uint32_t>(name.size());
  slot.folded_at = static_cast<uint32_t>(folded_.size());
  slot.folded_size = static_cast<uint32_t>(lowered.size());
  names_.append(name);
  // The NUL keeps a needle without one from matching across two names.
  folded_.append(lowered).push_back('\0');
  slot_bytes_ += names_.capacity() + folded_.capacity() - before;
}

}  // namespace engine
