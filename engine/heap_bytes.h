// The heap bytes a text holds beyond its record, for the kept index's memory figures.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

// None while the text fits the short-string buffer; else its capacity, its terminator and
// the allocator's bookkeeping.
inline std::size_t heap_bytes(const std::string& text) {
  return text.capacity() > 15 ? text.capacity() + 1 + 16 : 0;
}

}  // namespace engine
