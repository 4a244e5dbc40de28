#include "mcp/patch_diff.h"

#include <vector>

namespace mcp {

namespace {

// The start of the line holding `at` and the end of the line holding `at` (after its
// line feed, or the end of the text).
std::size_t line_start(std::string_view text, std::size_t at) {
  std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::size_t line_end(std::string_view text, std::size_t at) {
  std::size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

std::size_t count_lines(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// Each line of `block` with `mark` before it; a last line without a line feed gets one.
void append_lines(std::string& out, char mark, std::string_view block) {
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    out += mark;
    out += line;
    out += '\n';
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
  }
}

// A span of the old text whose whole lines change: [begin, end) and the occurrences in it.
struct Hunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::size_t> at;
};

}  // namespace

std::size_t count_occurrences(std::string_view text, std::string_view search) {
  std::size_t count = 0;
  for (std::size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size())) {
    ++count;
  }
  return count;
}

std::string replacement_diff(std::string_view name, std::string_view text, std::string_view search,
                             std::string_view replace, std::size_t max_bytes) {
  std::vector<Hunk> hunks;
  for (std::size_t at = text.find(search); at != std::string_view::npos;
       at = text.find(search, at + search.size())) {
    const std::size_t begin = line_start(text, at);
    const std::size_t end = line_end(text, at + search.size() - (search.back() == '\n' ? 1 : 0));
    if (!hunks.empty() && begin < hunks.back().end) {
      hunks.back().end = std::max(hunks.back().end, end);
      hunks.back().at.push_back(at);
    } else {
      hunks.push_back(Hunk{begin, end, {at}});
    }
  }
  std::string out = "--- a/" + std::string(name) + "\n+++ b/" + std::string(name) + "\n";
  long long shift = 0;  // new line number minus old line number so far
  for (const Hunk& hunk : hunks) {
    std::string_view old_block = text.substr(hunk.begin, hunk.end - hunk.begin);
    std::string new_block;
    std::size_t from = hunk.begin;
    for (std::size_t at : hunk.at) {
      new_block.append(text.substr(from, at - from));
      new_block.append(replace);
      from = at + search.size();
    }
    new_block.append(text.substr(from, hunk.end - from));
    const std::size_t old_first = count_lines(text.substr(0, hunk.begin)) + 1;
    const std::size_t old_count = count_lines(old_block);
    const std::size_t new_count = count_lines(new_block);
    const long long new_first = static_cast<long long>(old_first) + shift;
    out += "@@ -" + std::to_string(old_first) + "," + std::to_string(old_count) + " +" +
           std::to_string(new_count == 0 ? new_first - 1 : new_first) + "," +
           std::to_string(new_count) + " @@\n";
    append_lines(out, '-', old_block);
    append_lines(out, '+', new_block);
    shift += static_cast<long long>(new_count) - static_cast<long long>(old_count);
  }
  if (out.size() > max_bytes) {
    std::size_t cut = out.rfind('\n', max_bytes);
    cut = cut == std::string::npos ? 0 : cut + 1;
    const std::size_t more = out.size() - cut;
    out.resize(cut);
    out += "... (" + std::to_string(more) + " more bytes)\n";
  }
  return out;
}

}  // namespace mcp
