// Feeds arbitrary bytes to the envelope decoder and the JSON reader. The service hands the
// decoder only valid UTF-8 lines, so the input is also run with its invalid bytes dropped;
// the raw bytes go through as well, since neither may crash on anything. A decoded value
// is written back and read again: the writer's output must read back to the same value
// (floats within a rounding error, since the reader rounds the way the reference does).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "json/utf8.h"
#include "service/envelope.h"

namespace {

// The input without the bytes that do not form valid UTF-8 sequences.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    json::Utf8Sequence c = json::decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
      i += c.length;
    } else {
      ++i;
    }
  }
  return out;
}

bool same_value(const json::Value& a, const json::Value& b) {
  if (a.is_number_float() && b.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return x == y || std::fabs(x - y) <= 1e-12 * std::fmax(std::fabs(x), std::fabs(y));
  }
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_value(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
    }
    return true;
  }
  return a == b;
}

void exercise(std::string_view text, bool utf8) {
  auto decoded = adapter::decode_envelope(text);
  if (decoded) {
    // A payload kept as its text was checked while decoding: it reads back whole, and its
    // members are found in it.
    json::Parsed payload = json::read_json(decoded.value().payload.text);
    if (!payload.ok()) std::abort();
    if (payload.value.is_object()) {
      for (const auto& [key, value] : payload.value.items()) {
        std::optional<std::string_view> member = json::find_member(decoded->payload.text, key);
        if (!member) std::abort();
        json::Parsed read = json::read_json(*member);
        if (!read.ok() || !same_value(read.value, value)) std::abort();
      }
    }
    adapter::encode_envelope(adapter::ok_envelope(decoded.value(), std::move(payload.value)));
  } else {
    adapter::encode_envelope(adapter::invalid_json_envelope(decoded.error().text));
  }
  json::Parsed parsed = json::read_json(text);
  if (parsed.ok() && utf8) {
    std::string written = json::write_compact(parsed.value);
    json::Parsed again = json::read_json(written);
    if (!again.ok() || !same_value(again.value, parsed.value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  exercise(raw, false);
  std::string filtered = valid_utf8(raw);
  exercise(filtered, true);
  return 0;
}
