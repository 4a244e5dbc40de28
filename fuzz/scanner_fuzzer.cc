// Fuzzes the scanner's line splitting and its two patterns over arbitrary bytes: content that
// is UTF-8 is scanned with the pre-checks and, as the reference, every line through both
// patterns with RE2's own groups; both must agree, and the entries must be in line order
// with a name inside the trimmed line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/engine.h"
#include "engine/source_scanner.h"

namespace {

bool same_entries(const std::vector<engine::SkeletonEntry>& a,
                  const std::vector<engine::SkeletonEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].signature != b[i].signature || a[i].line != b[i].line) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const engine::ScanPatterns patterns;
  std::string_view content(reinterpret_cast<const char*>(data), size);
  if (!engine::is_valid_utf8(content)) return 0;  // the scanner rejects such files whole
  engine::FileSkeleton fast = engine::scan_text(content, patterns);
  engine::FileSkeleton slow = engine::scan_text_by_line(content, patterns);
  if (!same_entries(fast.classes, slow.classes) || !same_entries(fast.methods, slow.methods)) {
    std::abort();
  }
  for (const auto* list : {&fast.classes, &fast.methods}) {
    uint64_t previous = 0;
    for (const engine::SkeletonEntry& e : *list) {
      if (e.line <= previous || e.name.empty()) std::abort();
      if (e.signature.find(e.name) == std::string::npos) std::abort();
      if (engine::trim_white_space(e.signature) != e.signature) std::abort();
      previous = e.line;
    }
  }
  return 0;
}
