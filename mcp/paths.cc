/*
 * Converts between the paths tools receive and the paths answers show. All but is_inside work on
 * the text alone; is_inside asks the file system, because links can lead elsewhere.
 */
#include "mcp/paths.h"

#include <filesystem>
#include <optional>
#include <system_error>

namespace mcp {

namespace {

namespace fs = std::filesystem;

// A lone "/" is kept, since the loop stops at one character.
std::string without_trailing_separator(fs::path path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `child` relative to `parent` when it is `parent` or below it, lexically.
std::optional<std::string> below(const fs::path& parent, const fs::path& child) {
  // Compares whole components: from "/p", "/pq" gives "../pq" and so is not below.
  fs::path relative = child.lexically_relative(parent);
  if (relative.empty()) return std::nullopt;
  std::string text = relative.string();
  if (text == "..") return std::nullopt;
  // The slash matters: a name such as "..a" is still below.
  if (text.starts_with("../")) return std::nullopt;
  return text;
}

}  // namespace

std::string display_path(const std::string& root, const std::string& path) {
  std::optional<std::string> relative = below(fs::path(root), fs::path(path));
  // The root itself is shown by its full path, not as ".".
  return relative && *relative != "." ? *relative : path;
}

std::string resolve_under(const std::string& root, const std::string& argument) {
  fs::path path(argument);
  return without_trailing_separator(path.is_absolute() ? path : fs::path(root) / path);
}

bool is_inside(const std::string& root, const std::string& path) {
  std::error_code ec;
  // The root is resolved too, as it may itself be reached through a link. Any failure counts as
  // outside.
  fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return false;
  fs::path real_path = fs::weakly_canonical(path, ec);
  if (ec) return false;
  return below(real_root, real_path).has_value();
}

std::string answer_prefix(const std::string& root, const std::string& base) {
  std::optional<std::string> relative = below(fs::path(root), fs::path(base));
  if (!relative) return base + "/";
  if (*relative == ".") return "";
  return *relative + "/";
}

}  // namespace mcp
