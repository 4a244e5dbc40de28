/*
 * Names the caller of each reference by matching source lines against three regular expressions,
 * without parsing the language. Reference URIs become paths, and a stable sort of positions brings
 * references to one path together, so that file is read once and its lines are walked once in
 * ascending order. Results go back through those positions, which keeps the edges in the order of
 * the references. Deadline and cancellation are looked at before each file and during the walk,
 * and either one fails the whole batch.
 */
#include "engine/call_edges.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

#include "engine/pattern_text.h"
#include "engine/regular_file.h"

namespace engine {

namespace {

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(true);
  // A pattern that does not compile logs nothing; declared_name() checks ok() and treats it as
  // matching no line.
  options.set_log_errors(false);
  return options;
}

// In all three patterns the declared name must stay group 3, because declared_name() reads that
// group whichever pattern it is given.
const RE2& function_pattern() {
  static const RE2 re(with_white_space_class(
                          R"(^\s*(export\s+)?(async\s+)?function\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()"),
                      pattern_options());
  return re;
}

// The parameters must stand in parentheses with "=>" right after them: "const f = (x) => x"
// declares f, while "const f = x => x" does not match.
const RE2& arrow_pattern() {
  static const RE2 re(
      with_white_space_class(
          R"(^\s*(export\s+)?(const|let|var)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(async\s*)?\([^)]*\)\s*=>)"),
      pattern_options());
  return re;
}

// The "{" must follow the ")" directly, so "save(x): void {" does not match. "if (x) {" does
// match, with the name "if", which is why declared_in_line() filters control keywords.
const RE2& member_pattern() {
  static const RE2 re(
      with_white_space_class(
          R"(^\s*(public|private|protected)?\s*(async\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*\([^)]*\)\s*\{)"),
      pattern_options());
  return re;
}

// Group 3 of `re` on `line`, when it matches.
bool declared_name(const RE2& re, std::string_view line, std::string_view& name) {
  if (!re.ok()) return false;
  // Slot 0 is the whole match and slots 1 to 3 are the groups; the fourth group of the arrow
  // pattern is not asked for.
  std::array<re2::StringPiece, 4> groups;
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED,
                groups.data(), static_cast<int>(groups.size()))) {
    return false;
  }
  // The name is a view into `line`, valid only as long as that text.
  name = std::string_view(groups[3].data(), groups[3].size());
  return true;
}

using Clock = std::chrono::steady_clock;

// How many lines are matched between two looks at the clock (and at cancellation).
constexpr uint64_t LINES_BETWEEN_CLOCK_LOOKS = 1024;

// Fails once `deadline` has passed or the calling thread's work is cancelled.
Result<Done> before_deadline(Clock::time_point deadline) {
  // Cancellation is checked first, so work that is both cancelled and late reports the
  // cancellation.
  if (cancel_requested()) return Error{std::string(CANCELLED_TEXT)};
  if (Clock::now() >= deadline) {
    return Error{std::string(EDGE_TIMEOUT_TEXT), ErrorKind::server_timeout};
  }
  return Done{};
}

// The positions of `values` in ascending order of their values, equal ones in their order.
template <class T>
std::vector<std::size_t> ascending_order(const std::vector<T>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  return order;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `c` must have passed is_hex(); any other character gives a meaningless value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// One component of a path and where it ends in the text.
struct Component {
  std::string_view text;
  // Offset just past the component, where relative_to_root() cuts the path.
  std::size_t end;
};

// The components of a Unix path: the root "/" first for an absolute path, empty and "."
// components dropped except a leading ".".
std::vector<Component> components_of(std::string_view path) {
  std::vector<Component> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back({path.substr(0, 1), 1});
    i = 1;
  }
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    bool leading = out.empty();
    // ".." is kept as an ordinary component and not resolved. "/r/./" gives "/" and "r", while
    // "./a" gives "." and "a".
    if (!part.empty() && (part != "." || leading)) out.push_back({part, slash});
    i = slash + 1;
  }
  return out;
}

}  // namespace

std::string uri_to_path(std::string_view uri) {
  std::string_view text = is_valid_utf8(uri) ? trim_white_space(uri) : uri;
  static constexpr std::string_view SCHEME = "file://";
  if (text.substr(0, SCHEME.size()) == SCHEME) text.remove_prefix(SCHEME.size());
  std::string path;
  path.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. Decoded characters are not scanned
    // again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      path += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      path += text[i];
    }
  }
  // Runs after decoding so that an escaped colon counts too: "/c%3A/a" becomes "/c:/a" and then
  // "c:/a".
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  return path;
}

std::optional<std::string_view> declared_in_line(std::string_view line) {
  std::string_view name;
  if (declared_name(function_pattern(), line, name) || declared_name(arrow_pattern(), line, name) ||
      (declared_name(member_pattern(), line, name) && !is_control_keyword(name))) {
    return name;
  }
  return std::nullopt;
}

Result<std::vector<std::string>> enclosing_declarations(std::string_view text,
                                                        const std::vector<uint64_t>& lines,
                                                        Clock::time_point deadline) {
  std::vector<std::size_t> order = ascending_order(lines);
  std::vector<std::string> callers(lines.size());
  // The last header seen, as a view into `text`. The end of a body does not clear it, so a line
  // after a closed function still gets that function's name.
  std::optional<std::string_view> current;
  uint64_t next = 0;  // the first line not matched yet
  std::size_t start = 0;
  for (std::size_t index : order) {
    // For a repeated line `next` is already past it, so nothing is matched again and `current`
    // still holds the answer. The test on `start` ends the walk for lines beyond the text.
    for (; next <= lines[index] && start < text.size(); ++next) {
      if (next % LINES_BETWEEN_CLOCK_LOOKS == 0) {
        if (Result<Done> in_time = before_deadline(deadline); !in_time) return in_time.error();
      }
      std::size_t end = text.find('\n', start);
      std::string_view one =
          text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
      if (end != std::string_view::npos && !one.empty() && one.back() == '\r') one.remove_suffix(1);
      start = end == std::string_view::npos ? text.size() : end + 1;
      if (std::optional<std::string_view> name = declared_in_line(one)) current = name;
    }
    callers[index] = std::string(current.value_or(MODULE_CALLER));
  }
  return callers;
}

std::string relative_to_root(const std::string& root, const std::string& path) {
  std::vector<Component> base = components_of(root);
  std::vector<Component> full = components_of(path);
  if (base.empty() || base.size() > full.size()) return path;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i].text != full[i].text) return path;
  }
  // Cutting by offset keeps the spelling of `path` even where `root` is written differently: root
  // "/r//s" and path "/r/s/a.ts" give "a.ts".
  std::string_view rest = std::string_view(path).substr(full[base.size() - 1].end);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

Result<std::vector<CallEdge>> call_edges_from_references(
    const std::string& root, const std::vector<ReferenceLocation>& references,
    const std::string& callee, Clock::time_point deadline) {
  std::vector<std::string> paths;
  paths.reserve(references.size());
  for (const ReferenceLocation& reference : references) paths.push_back(uri_to_path(reference.uri));
  std::vector<std::size_t> order = ascending_order(paths);
  // Callers start as "<module>", so skipping an unreadable file below needs no further work.
  std::vector<std::string> callers(references.size(), std::string(MODULE_CALLER));
  std::vector<std::string> files(references.size());
  for (std::size_t begin = 0, end = 0; begin < order.size(); begin = end) {
    const std::string& path = paths[order[begin]];
    std::string file = relative_to_root(root, path);
    for (end = begin; end < order.size() && paths[order[end]] == path; ++end) {
      files[order[end]] = file;
    }
    // Looked at before the read, so that a long run of missing files also stops at the deadline.
    if (Result<Done> in_time = before_deadline(deadline); !in_time) return in_time.error();
    Result<std::string> text = read_file_bytes(path);
    if (!text || !is_valid_utf8(*text)) continue;
    std::vector<uint64_t> lines;
    lines.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) lines.push_back(references[order[i]].line);
    Result<std::vector<std::string>> names = enclosing_declarations(*text, lines, deadline);
    if (!names) return names.error();
    // `names` follows the order of `lines`, which was filled from `begin` on, hence the shift by
    // `begin`.
    for (std::size_t i = begin; i < end; ++i) callers[order[i]] = std::move((*names)[i - begin]);
  }
  std::vector<CallEdge> edges;
  edges.reserve(references.size());
  for (std::size_t i = 0; i < references.size(); ++i) {
    edges.push_back(
        CallEdge{std::move(callers[i]), callee, std::move(files[i]), references[i].line + 1});
  }
  return edges;
}

}  // namespace engine
