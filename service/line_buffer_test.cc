/*
 * Checks line splitting by feeding chunks through a buffer and comparing the outcomes, joined into
 * one string, with the expected text. The cases cover chunk borders, line endings, encoding and
 * length limits; separate tests cover growth and the release of storage.
 */
#include "service/line_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace adapter {
namespace {

// Feeds `chunks` one by one and lists every outcome: "=text" for a line, "utf8", "long",
// "end". Stops at the first failure.
std::vector<std::string> outcomes(const std::vector<std::string>& chunks, size_t max_line) {
  LineBuffer buffer(max_line);
  std::vector<std::string> seen;
  size_t next_chunk = 0;
  for (;;) {
    // Once the chunks run out, next() is told the stream has ended and no longer returns
    // need_more, so the index below stays in range.
    bool at_end = next_chunk == chunks.size();
    NextLine next = buffer.next(at_end);
    switch (next.status) {
      case LineStatus::line:
        // Copied at once, because the view may dangle after the next prepare().
        seen.push_back(std::string("=").append(next.line));
        continue;
      case LineStatus::end:
        seen.push_back("end");
        return seen;
      case LineStatus::invalid_utf8:
        seen.push_back("utf8");
        return seen;
      case LineStatus::too_long:
        seen.push_back("long");
        return seen;
      case LineStatus::need_more: {
        const std::string& chunk = chunks[next_chunk++];
        std::span<char> space = buffer.prepare();
        // A chunk may be at most READ_CHUNK_BYTES long, the least space prepare() promises.
        EXPECT_GE(space.size(), chunk.size());
        std::memcpy(space.data(), chunk.data(), chunk.size());
        buffer.commit(chunk.size());
        continue;
      }
    }
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& part : parts) all += part + "|";
  return all;
}

// Limits apply before a line feed arrives: with a limit of 4, "ab" then "cde" leaves 5 pending
// bytes and gives "long". Split sequences are judged as whole lines, so "\xc3" followed by "\xa9"
// passes.
TEST(LineBuffer, SplitsLines) {
  using std::string_literals::operator""s;
  static const struct {
    std::vector<std::string> chunks;
    size_t max_line;
    std::string expected;
  } cases[] = {
      {{"a\nb\n"}, 64, "=a|=b|end|"},
      {{"a\r\nb"}, 64, "=a|=b|end|"},
      {{"a", "b", "c\n"}, 64, "=abc|end|"},
      {{"a\r", "\n"}, 64, "=a|end|"},
      {{"a\r\r\n"}, 64, "=a\r|end|"},
      {{"a\r"}, 64, "=a\r|end|"},
      {{"\n\r\n"}, 64, "=|=|end|"},
      {{}, 64, "end|"},
      {{"a\0b\n"s}, 64, "=a\0b|end|"s},
      {{"\xc3", "\xa9\n"}, 64, "=\xc3\xa9|end|"},
      {{"ok\n", "x\xff\n", "never\n"}, 64, "=ok|utf8|"},
      {{"\xed\xa0\x80\n"}, 64, "utf8|"},
      {{"tail\xc3"}, 64, "utf8|"},
      {{"abcd\n"}, 4, "=abcd|end|"},
      {{"abcde\n"}, 4, "long|"},
      {{"ab", "cde"}, 4, "long|"},
      {{"abcd"}, 4, "=abcd|end|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(outcomes(c.chunks, c.max_line)), c.expected) << joined(c.chunks);
  }
}

TEST(LineBuffer, LongLineAcrossManyRefills) {
  // 100 chunks of 3000 bytes make a 300000-byte line, far beyond one read chunk, so the storage
  // must grow repeatedly without losing pending bytes.
  std::vector<std::string> chunks(100, std::string(3000, 'x'));
  chunks.push_back("\nnext\n");
  std::string expected = "=" + std::string(300000, 'x') + "|=next|end|";
  EXPECT_EQ(joined(outcomes(chunks, MAX_LINE_BYTES)), expected);
}

TEST(LineBuffer, IdleBufferHoldsNoStorage) {
  LineBuffer buffer;
  std::span<char> space = buffer.prepare();
  EXPECT_GE(space.size(), READ_CHUNK_BYTES);
  std::memcpy(space.data(), "x\n", 2);
  buffer.commit(2);
  EXPECT_EQ(buffer.next().status, LineStatus::line);
  EXPECT_TRUE(buffer.empty());
  buffer.release_if_empty();
  // After the release there is no storage, yet next() must still answer: it compares the offsets
  // before touching the data.
  EXPECT_EQ(buffer.next().status, LineStatus::need_more);
  EXPECT_EQ(buffer.next(true).status, LineStatus::end);
}

}  // namespace
}  // namespace adapter
