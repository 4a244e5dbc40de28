/*
 * Turns the files of a repo map into a list of JSON items, one per file or per folder, and cuts
 * such a list into pages of limited size. The items are in path order, so an index into the list
 * keeps its meaning between calls while the map is the same. take_page puts that index, with a
 * generation number, into a cursor, and parse_cursor reads it back. Size estimates count the bytes
 * an item takes once wrapped for sending, not its bare length.
 */
#include "mcp/repo_pages.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "json/json_writer.h"

namespace mcp {

namespace {

// What a page adds around its items on the wire, counted generously: the JSON-RPC and
// tool-result wrapping and the page's own members, in both copies.
constexpr uint64_t PAGE_OVERHEAD_BYTES = 400;

template <typename Number>
bool parse_decimal(std::string_view text, Number& out) {
  // Twenty digits are enough for the largest 64-bit value; from_chars refuses one that is too big
  // for the type. The digit check also refuses signs and spaces.
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// The files of the map in path order (pointers into `files`).
std::vector<const json::Value*> files_by_path(const json::Value& files) {
  // The pointers hold only while `files` is alive and unchanged.
  std::vector<const json::Value*> sorted;
  if (!files.is_array()) return sorted;
  for (const json::Value& file : files) {
    // Entries without a string "path" are dropped here, which lets the later code read "path"
    // without checking.
    if (file.is_object() && file.contains("path") && file["path"].is_string()) {
      sorted.push_back(&file);
    }
  }
  // Paths compare as plain text, so "a-b/x" comes before "a/x". Stable, so that files with equal
  // paths keep their order and an index means the same item each time.
  std::stable_sort(sorted.begin(), sorted.end(), [](const json::Value* a, const json::Value* b) {
    return a->at("path").get_ref<const std::string&>() < b->at("path").get_ref<const std::string&>();
  });
  return sorted;
}

std::size_t entries(const json::Value& file) {
  auto found = file.find("declarations");
  return found != file.end() && found->is_array() ? found->size() : 0;
}

// {"KIND":N,...} over a file's declarations.
json::Value kind_counts(const json::Value& file) {
  json::Value counts = json::Value::object();
  auto found = file.find("declarations");
  if (found == file.end() || !found->is_array()) return counts;
  for (const json::Value& declaration : *found) {
    auto kind = declaration.find("kind");
    if (kind == declaration.end() || !kind->is_string()) continue;
    // A kind seen for the first time is inserted as null, which starts its count at 1.
    json::Value& count = counts[kind->get_ref<const std::string&>()];
    count = count.is_null() ? uint64_t{1} : count.get<uint64_t>() + 1;
  }
  return counts;
}

// The first `depth` directories of `path`'s folder ("" for a file at the top).
std::string folder_at_depth(const std::string& path, std::size_t depth) {
  // `end` is the slash that closes the folder so far. For "src/a/B.java", depth 1 gives "src" and
  // depth 2 "src/a"; depth 3 finds no further slash and stays at "src/a".
  std::size_t end = 0;
  for (std::size_t level = 0; level < depth; ++level) {
    std::size_t slash = path.find('/', end == 0 ? 0 : end + 1);
    if (slash == std::string::npos) break;
    end = slash;
  }
  return path.substr(0, end);
}

std::size_t folder_depth(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

struct Counts {
  uint64_t files = 0;
  uint64_t declarations = 0;
};

// Files in folders deeper than `depth` count towards their ancestor at that depth. The map yields
// the folders in name order.
std::vector<std::string> summary_at(const std::vector<const json::Value*>& files,
                                    std::string_view prefix, std::size_t depth) {
  std::map<std::string, Counts> folders;
  for (const json::Value* file : files) {
    Counts& counts = folders[folder_at_depth(file->at("path").get_ref<const std::string&>(), depth)];
    ++counts.files;
    counts.declarations += entries(*file);
  }
  std::vector<std::string> items;
  items.reserve(folders.size());
  for (const auto& [folder, counts] : folders) {
    std::string path = std::string(prefix) + folder;
    // Files at the top have no folder name: they appear as "." or, with a prefix such as "sub/",
    // as "sub" without its slash.
    if (folder.empty()) path = prefix.empty() ? "." : std::string(prefix.substr(0, prefix.size() - 1));
    items.push_back(json::write_compact(json::Value::object(
        {{"path", path}, {"files", counts.files}, {"declarations", counts.declarations}})));
  }
  return items;
}

}  // namespace

std::string cursor_text(const PageCursor& cursor) {
  return std::to_string(cursor.generation) + "." + std::to_string(cursor.index);
}

// Splits at the first dot: "7.40" is generation 7, index 40, while "7." and "7.4.0" fail on the
// second part. Whether the generation is current and the index in range is left to the caller.
std::optional<PageCursor> parse_cursor(std::string_view text) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  PageCursor cursor;
  if (!parse_decimal(text.substr(0, dot), cursor.generation)) return std::nullopt;
  if (!parse_decimal(text.substr(dot + 1), cursor.index)) return std::nullopt;
  return cursor;
}

// An item is sent as escaped text inside a JSON string and, when `structured`, a second time as
// plain JSON. {"a":1} has 7 bytes and two quotes to escape: 9 and a comma make 10, and the second
// copy adds 8, so 18.
uint64_t wire_bytes(std::string_view item, bool structured) {
  uint64_t escaped = 0;
  for (unsigned char c : item) {
    if (c == '"' || c == '\\' || c == '\n' || c == '\t' || c == '\r' || c == '\b' || c == '\f') {
      escaped += 2;
    } else if (c < 0x20) {
      escaped += 6;
    } else {
      escaped += 1;
    }
  }
  // One separating comma in each copy.
  return escaped + 1 + (structured ? item.size() + 1 : 0);
}

uint64_t listing_wire_bytes(const std::vector<std::string>& items, bool structured) {
  uint64_t total = PAGE_OVERHEAD_BYTES;
  for (const std::string& item : items) total += wire_bytes(item, structured);
  return total;
}

std::vector<std::string> declaration_items(const json::Value& files, std::string_view prefix) {
  std::vector<std::string> items;
  for (const json::Value* file : files_by_path(files)) {
    // Without a prefix the file is written as it is, which saves the copy needed below to change
    // its path.
    if (prefix.empty()) {
      items.push_back(json::write_compact(*file));
      continue;
    }
    json::Value moved = *file;
    moved["path"] = std::string(prefix) + moved["path"].get<std::string>();
    items.push_back(json::write_compact(moved));
  }
  return items;
}

std::vector<std::string> file_count_items(const json::Value& files, std::string_view prefix) {
  std::vector<std::string> items;
  for (const json::Value* file : files_by_path(files)) {
    json::Value item = json::Value::object(
        {{"path", std::string(prefix) + file->at("path").get<std::string>()}});
    // A file with an "error" member shows that in place of its kind counts.
    if (auto error = file->find("error"); error != file->end()) {
      item["error"] = *error;
    } else {
      item["kinds"] = kind_counts(*file);
    }
    items.push_back(json::write_compact(item));
  }
  return items;
}

std::vector<std::string> summary_items(const json::Value& files, std::string_view prefix,
                                       uint64_t max_bytes, bool structured) {
  const std::vector<const json::Value*> sorted = files_by_path(files);
  std::size_t deepest = 1;
  for (const json::Value* file : sorted) {
    deepest = std::max(deepest, folder_depth(file->at("path").get_ref<const std::string&>()));
  }
  // Goes from the deepest level upwards and returns the first summary that fits, so the most
  // detailed one wins. Depth 1 is returned even when it is too large, and take_page can then split
  // it.
  for (std::size_t depth = deepest; depth > 1; --depth) {
    std::vector<std::string> items = summary_at(sorted, prefix, depth);
    if (listing_wire_bytes(items, structured) <= max_bytes) return items;
  }
  return summary_at(sorted, prefix, 1);
}

// `start` must not exceed items.size(), or the unsigned "remaining" would wrap around.
RepoPage take_page(const std::vector<std::string>& items, std::size_t start,
                   const PageShape& shape) {
  RepoPage page;
  std::string& out = page.json;
  out = "{\"detail\":";
  json::append_string(out, shape.detail);
  out += ',';
  json::append_string(out, shape.list_name);
  out += ":[";
  uint64_t used = PAGE_OVERHEAD_BYTES;
  std::size_t end = start;
  while (end < items.size()) {
    used += wire_bytes(items[end], shape.structured);
    // The first item is taken even if it alone is over the limit; otherwise the page would be
    // empty and its cursor would point back to `start` for good. With a limit of 1000 and items of
    // 250, the sum goes 650, 900, 1150, so two items fit.
    if (end > start && used > shape.max_bytes) break;
    if (end > start) out += ',';
    out += items[end];
    ++end;
  }
  out += "],\"next_cursor\":";
  // The cursor names the first item not sent; null tells the client that the list is complete.
  if (end < items.size()) {
    json::append_string(out, cursor_text({shape.generation, end}));
  } else {
    out += "null";
  }
  out += ",\"remaining\":";
  out += std::to_string(items.size() - end);
  out += '}';
  page.end = end;
  return page;
}

}  // namespace mcp
