// The parts of the source scanner below scan_repository, for tests and the fuzzer.
#pragma once

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/scan_patterns.h"

namespace engine {

// The classes and methods of one file's content (the path is left empty). Only lines that
// can match are given to the patterns: a class line holds "class", "interface" or "enum",
// a method line holds "(" and ends in "{" before any trailing White_Space.
// REQUIRES: is_valid_utf8(content).
FileSkeleton scan_text(std::string_view content, const ScanPatterns& patterns);

// The same result, every line through both patterns and the method name taken from RE2's
// groups; the reference for scan_text.
// REQUIRES: is_valid_utf8(content).
FileSkeleton scan_text_by_line(std::string_view content, const ScanPatterns& patterns);

}  // namespace engine
