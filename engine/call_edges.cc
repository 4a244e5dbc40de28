#include "engine/call_edges.h"

#include <re2/re2.h>

#include <array>
#include <vector>

#include "engine/pattern_text.h"
#include "engine/regular_file.h"

namespace engine {

namespace {

RE2::Options pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(true);
  options.set_log_errors(false);
  return options;
}

const RE2& function_pattern() {
  static const RE2 re(with_white_space_class(
                          R"(^\s*(export\s+)?(async\s+)?function\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()"),
                      pattern_options());
  return re;
}

const RE2& arrow_pattern() {
  static const RE2 re(
      with_white_space_class(
          R"(^\s*(export\s+)?(const|let|var)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(async\s*)?\([^)]*\)\s*=>)"),
      pattern_options());
  return re;
}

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
  std::array<re2::StringPiece, 4> groups;
  if (!re.Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED,
                groups.data(), static_cast<int>(groups.size()))) {
    return false;
  }
  name = std::string_view(groups[3].data(), groups[3].size());
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// One component of a path and where it ends in the text.
struct Component {
  std::string_view text;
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
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      path += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      path += text[i];
    }
  }
  if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  return path;
}

std::string enclosing_declaration(std::string_view text, uint64_t line) {
  std::string_view current;
  bool found = false;
  std::size_t start = 0;
  for (uint64_t i = 0; i <= line && start < text.size(); ++i) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view one =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    if (end != std::string_view::npos && !one.empty() && one.back() == '\r') one.remove_suffix(1);
    start = next;
    std::string_view name;
    if (declared_name(function_pattern(), one, name) || declared_name(arrow_pattern(), one, name) ||
        (declared_name(member_pattern(), one, name) && !is_control_keyword(name))) {
      current = name;
      found = true;
    }
  }
  return found ? std::string(current) : std::string(MODULE_CALLER);
}

std::string relative_to_root(const std::string& root, const std::string& path) {
  std::vector<Component> base = components_of(root);
  std::vector<Component> full = components_of(path);
  if (base.empty() || base.size() > full.size()) return path;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (base[i].text != full[i].text) return path;
  }
  std::string_view rest = std::string_view(path).substr(full[base.size() - 1].end);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return std::string(rest);
}

CallEdge call_edge_from_reference(const std::string& root, const ReferenceLocation& reference,
                                  const std::string& callee) {
  std::string path = uri_to_path(reference.uri);
  std::string caller(MODULE_CALLER);
  if (Result<std::string> text = read_file_bytes(path); text && is_valid_utf8(*text)) {
    caller = enclosing_declaration(*text, reference.line);
  }
  return CallEdge{std::move(caller), callee, relative_to_root(root, path), reference.line + 1};
}

}  // namespace engine
