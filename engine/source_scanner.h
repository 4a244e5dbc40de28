// The parts of the source scanner below scan_repository, for tests and the fuzzer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One selected file, read and scanned as scan_repository reads and scans it.
struct ScannedFile {
  std::string path;                      // the file to read
  std::optional<FileSkeleton> skeleton;  // its entries, when it has any (path left empty)
  std::optional<Error> error;            // the read's failure text, or INVALID_UTF8_TEXT
  uint64_t link_count = 0;               // its hard links when it was read; 0 when unknown
};

// Reads and scans each of `files` in place on the scan's helper threads (the calling thread
// works too). A path that no longer names a regular file when opened yields neither
// entries nor an error. Blocks until all are done.
void scan_files(std::vector<ScannedFile>& files);

}  // namespace engine
