// The line handler of the connection over arbitrary bytes: the input is split into lines
// as the host splits them, and every line the host would answer with an envelope is
// decoded, version-checked, dispatched and encoded. Actions that may touch the file system
// or start a process are decoded but not run. Every answer must be one compact JSON object
// without a line feed that begins with the envelope's version and request id members.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "engine/engine.h"
#include "json/json_reader.h"
#include "service/request.h"
#include "tcp/line_reader.h"

namespace {

void check_answer(const std::string& answer) {
  static constexpr std::string_view HEAD = R"({"version":"v0","request_id":")";
  if (answer.find('\n') != std::string::npos) std::abort();
  if (answer.compare(0, HEAD.size(), HEAD) != 0 || answer.back() != '}') std::abort();
  if (!json::read_json(answer).ok()) std::abort();
}

void handle_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!engine::is_valid_utf8(line)) return;  // the line reader ends the connection instead
  switch (adapter::classify_line(line)) {
    case adapter::LineKind::blank:
    case adapter::LineKind::get:
      return;
    case adapter::LineKind::cross_site:
    case adapter::LineKind::envelope:
      break;
  }
  auto answer = adapter::answer_or_defer(line);
  if (auto* text = std::get_if<std::string>(&answer)) check_answer(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    handle_line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return 0;
}
