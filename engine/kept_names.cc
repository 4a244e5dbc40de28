#include "engine/kept_names.h"

#include <algorithm>
#include <functional>

#include "engine/engine.h"
#include "engine/heap_bytes.h"

namespace engine {

bool NameTable::add(std::string_view name, Occurrence occurrence) {
  bool ascii = true;
  uint32_t slot_id = find_slot(name);
  if (slot_id == NO_SLOT) {
    ascii = is_ascii(name);  // always, with the fixed patterns
    slot_id = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back().name = std::string(name);
    insert_slot(slot_id);
    slot_bytes_ += sizeof(NameSlot) + heap_bytes(slots_.back().name);
  } else if (slots_[slot_id].occurrences.empty()) {
    --dead_slots_;  // declared again
  }
  NameSlot& slot = slots_[slot_id];
  std::size_t before = slot.occurrences.capacity();
  slot.occurrences.push_back(occurrence);
  slot_bytes_ +=
      (slot.occurrences.capacity() - before) * sizeof(Occurrence) + (before == 0 ? 16 : 0);
  return ascii;
}

void NameTable::remove(std::string_view name, uint32_t file) {
  uint32_t slot = find_slot(name);
  if (slot == NO_SLOT) return;
  auto& occurrences = slots_[slot].occurrences;
  auto first = std::find_if(occurrences.begin(), occurrences.end(),
                            [&](const Occurrence& o) { return o.file == file; });
  if (first == occurrences.end()) return;  // gone with an earlier entry of that name
  auto last =
      std::find_if(first, occurrences.end(), [&](const Occurrence& o) { return o.file != file; });
  occurrences.erase(first, last);
  if (occurrences.empty()) ++dead_slots_;
}

void NameTable::compact_if_sparse() {
  if (dead_slots_ <= 4096 || dead_slots_ <= slots_.size() / 2) return;
  std::deque<NameSlot> live;
  for (NameSlot& slot : slots_) {
    if (!slot.occurrences.empty()) live.push_back(std::move(slot));
  }
  slots_ = std::move(live);
  std::size_t size = 64;
  while (size < (slots_.size() + 1) * 2) size *= 2;
  table_.assign(size, 0);
  slot_bytes_ = 0;
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    place_slot(i);
    slot_bytes_ += sizeof(NameSlot) + heap_bytes(slots_[i].name) + 16 +
                   slots_[i].occurrences.capacity() * sizeof(Occurrence);
  }
  dead_slots_ = 0;
}

const NameSlot* NameTable::find(std::string_view name) const {
  uint32_t slot = find_slot(name);
  return slot == NO_SLOT ? nullptr : &slots_[slot];
}

uint32_t NameTable::find_slot(std::string_view name) const {
  if (table_.empty()) return NO_SLOT;
  std::size_t mask = table_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
    uint32_t entry = table_[at];
    if (entry == 0) return NO_SLOT;
    if (slots_[entry - 1].name == name) return entry - 1;
  }
}

void NameTable::insert_slot(uint32_t slot_id) {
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
  std::size_t at = std::hash<std::string_view>()(slots_[slot_id].name) & mask;
  while (table_[at] != 0) at = (at + 1) & mask;
  table_[at] = slot_id + 1;
}

}  // namespace engine
