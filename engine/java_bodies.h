// The blocks of a Java text that a parse for declarations may leave out: method bodies and
// other brace pairs that hold no type declaration, found by reading the text as Java's
// lexer does (comments, strings, text blocks and character literals hide their braces).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace engine {

// A '{' and its matching '}': their byte offsets, and the rows and columns (in bytes) of
// each, counted as tree-sitter counts them (a row ends at '\n').
struct BracePair {
  uint32_t open;
  uint32_t close;
  uint32_t open_row;
  uint32_t open_column;
  uint32_t close_row;
  uint32_t close_column;
};

// The outermost brace pairs of `text` whose insides hold no class, interface, enum, record
// or anonymous class body at any depth and which do not look like a type's body themselves,
// in text order. The guess errs one way only: a pair that holds a type body is never listed,
// while a type body it did not recognise (an enum constant's body behind an annotation with
// braces, say) may be, so a caller checks the listed pairs against what its parser made of
// them. Braces that do not match are left alone (the pairs around them are not listed).
// REQUIRES: `text` is shorter than 4 GiB.
std::vector<BracePair> java_hollow_blocks(std::string_view text);

}  // namespace engine
