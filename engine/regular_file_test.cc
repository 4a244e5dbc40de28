/*
 * Exercises whole-file reading on real files in a temporary tree: ordinary files, links, folders,
 * FIFOs, a sparse file too large for memory and one that grows after its size was taken. The
 * buffer is also tested alone, for growth across the mapping threshold and for moves. The last
 * test goes on to the call edge reader, which has to cope with a file that cannot be read.
 */
#include "engine/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/call_edges.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using test_support::TempTree;

// A file whose size says 1 TiB and that takes no space: more than any test machine holds.
std::string write_sparse_terabyte(const TempTree& tree, std::string_view relative) {
  std::string path = tree.write(relative, "");
  // Extending a file by truncate() leaves a hole, so only the size changes; 1 shifted by 40 is 1
  // TiB.
  EXPECT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
  return path;
}

// "value: bytes", "none" or "error: text".
std::string outcome(const Result<std::optional<std::string_view>>& read) {
  // Two layers are unwrapped: the outer one tells failure from success, the inner one a regular
  // file from anything else.
  if (!read) return "error: " + read.error().text;
  if (!*read) return "none";
  return "value: " + std::string(**read);
}

TEST(RegularFile, ReadsRegularFilesOnly) {
  TempTree tree;
  tree.write("plain.txt", "some\nbytes");
  tree.write("empty.txt", "");
  tree.mkdir("folder");
  tree.symlink("plain.txt", "link.txt");
  // Nobody opens this FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  static const struct {
    const char* name;
    std::string expected;
  } cases[] = {
      {"plain.txt", "value: some\nbytes"},
      {"empty.txt", "value: "},
      {"link.txt", "value: some\nbytes"},
      {"folder", "none"},
      {"fifo", "none"},  // opened without blocking, never read
      {"missing", "error: " + system_error_text(ENOENT)},
  };
  ReadBuffer buffer;  // one buffer for every read, as a worker keeps it
  for (const auto& c : cases) {
    // outcome() copies the bytes into a string before the next read reuses the buffer and
    // invalidates the view.
    EXPECT_EQ(outcome(read_regular_file(tree.path(c.name), buffer)), c.expected) << c.name;
  }
}

TEST(RegularFile, FileLargerThanMemoryFailsWithoutReading) {
  TempTree tree;
  std::string path = write_sparse_terabyte(tree, "huge.java");
  ReadBuffer buffer;
  EXPECT_EQ(outcome(read_regular_file(path, buffer)), "error: Cannot allocate memory");
  EXPECT_EQ(buffer.capacity(), 0u);  // nothing was asked for
}

TEST(RegularFile, BufferGrowsAndKeepsWhatItHolds) {
  ReadBuffer buffer;
  ASSERT_TRUE(buffer.reserve(16, 0));
  std::memcpy(buffer.data(), "0123456789abcdef", 16);
  // Moves from a 16-byte heap block to a mapping, so the 16 bytes must be copied over.
  ASSERT_TRUE(buffer.reserve(std::size_t{4} << 20, 16));  // past the mapping threshold
  EXPECT_EQ(std::string(buffer.data(), 16), "0123456789abcdef");
  EXPECT_GE(buffer.capacity(), std::size_t{4} << 20);
  ReadBuffer moved = std::move(buffer);
  EXPECT_EQ(std::string(moved.data(), 16), "0123456789abcdef");
  // The move leaves the source with no memory and zero capacity.
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(RegularFile, ReadsAFileThatGrowsPastItsSize) {
  TempTree tree;
  std::string path = tree.write("grows.txt", "abc");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat status;
  ASSERT_EQ(::fstat(fd, &status), 0);
  // status still says 3 bytes, so the buffer starts at 4 and grows to 4100, 8200 and 16400 before
  // all 10000 bytes and the end of the file are seen.
  tree.write("grows.txt", std::string(10000, 'x'));  // longer than the size read above
  ReadBuffer buffer;
  Result<std::size_t> size = read_open_file(fd, status, buffer);
  ::close(fd);
  ASSERT_TRUE(size) << size.error().text;
  EXPECT_EQ(std::string(buffer.data(), *size), std::string(10000, 'x'));
}

TEST(RegularFile, CallEdgeReaderRefusesAFifoWithoutBlocking) {
  TempTree tree;
  ASSERT_EQ(::mkfifo(tree.path("fifo.ts").c_str(), 0600), 0);
  Result<std::string> text = read_file_bytes(tree.path("fifo.ts"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text, system_error_text(EINVAL));
  ReferenceLocation reference{"file://" + tree.path("fifo.ts"), 0, 0};
  Result<std::vector<CallEdge>> edges = call_edges_from_references(tree.root(), {reference}, "f");
  // An unreadable file does not fail the whole request: the reference still yields an edge, with
  // "<module>" as its caller.
  ASSERT_TRUE(edges) << edges.error().text;
  EXPECT_EQ(edges->front().caller, "<module>");
}

}  // namespace
}  // namespace engine
