// Feeds arbitrary bytes, cut into arbitrary chunks, through the connection's line buffer and
// checks every outcome against a plain split of the whole input; classifies every line.
//
// Input layout: byte 0 picks the longest allowed line (1..256), byte 1 seeds the chunk
// sizes; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "tcp/line_reader.h"

namespace {

// Drives a LineBuffer by asking for the next line and, when it needs more, copying one chunk into
// the space it prepares and committing it. Every outcome other than need_more is recorded and the
// record is compared with the one reference_split computes from the uncut stream. The chunk sizes
// come from a seeded generator, so the same input repeats the same cuts. The run ends at the first
// outcome that is not a line, as reference_split does.
struct Outcome {
  adapter::LineStatus status;
  std::string line;
  bool operator==(const Outcome&) const = default;
};

// The line rules applied to the whole stream at once.
std::vector<Outcome> reference_split(std::string_view stream, size_t max_line) {
  std::vector<Outcome> out;
  size_t at = 0;
  for (;;) {
    // A stream ending in a line feed gives no extra empty line: "a\n" yields one line, then end.
    if (at == stream.size()) {
      out.push_back({adapter::LineStatus::end, ""});
      return out;
    }
    size_t feed = stream.find('\n', at);
    size_t length = (feed == std::string_view::npos ? stream.size() : feed) - at;
    // The limit is tested before a carriage return is removed, so with max_line 3 the stream
    // "abc\r\n" counts four bytes and is too long.
    if (length > max_line) {
      out.push_back({adapter::LineStatus::too_long, ""});
      return out;
    }
    std::string_view line = stream.substr(at, length);
    // A carriage return is dropped only before a line feed; an unterminated last line keeps it.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!engine::is_valid_utf8(line)) {
      out.push_back({adapter::LineStatus::invalid_utf8, ""});
      return out;
    }
    out.push_back({adapter::LineStatus::line, std::string(line)});
    at = feed == std::string_view::npos ? stream.size() : feed + 1;
  }
}

void check_line(std::string_view line) {
  adapter::LineKind kind = adapter::classify_line(line);
  if (kind == adapter::LineKind::get) {
    std::string_view target = adapter::request_target(line);
    if (target.empty()) std::abort();
    // The target must be a view into the line itself, except "/", which is compared by content and
    // may be stored elsewhere.
    bool inside = target == "/" || (target.data() >= line.data() &&
                                    target.data() + target.size() <= line.data() + line.size());
    if (!inside) std::abort();
  }
  if (kind == adapter::LineKind::blank && !engine::trim_white_space(line).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t max_line = 1 + data[0];
  uint32_t seed = data[1];
  std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  adapter::LineBuffer buffer(max_line);
  std::vector<Outcome> seen;
  size_t fed = 0;
  for (;;) {
    adapter::NextLine next = buffer.next(fed == stream.size());
    if (next.status == adapter::LineStatus::need_more) {
      std::span<char> space = buffer.prepare();
      if (space.size() < adapter::READ_CHUNK_BYTES) std::abort();
      seed = seed * 1103515245u + 12345u;
      // A chunk is 1 to 64 bytes, cut down to the prepared space and to what is left of the
      // stream.
      size_t chunk = std::min<size_t>({1 + (seed >> 16) % 64, space.size(), stream.size() - fed});
      std::memcpy(space.data(), stream.data() + fed, chunk);
      buffer.commit(chunk);
      fed += chunk;
      // Releasing at scattered points must not change any outcome, which the final comparison
      // checks.
      if (seed & 0x100) buffer.release_if_empty();
      continue;
    }
    seen.push_back({next.status, std::string(next.line)});
    if (next.status == adapter::LineStatus::line) {
      check_line(next.line);
      continue;
    }
    break;
  }
  if (seen != reference_split(stream, max_line)) std::abort();
  return 0;
}
