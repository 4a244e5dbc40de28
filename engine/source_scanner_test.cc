/*
 * Checks the Java scanner at two levels: the text scanners on literal strings, and scan_repository
 * on temporary trees in the real file system. The rows() helpers flatten a skeleton or a map to
 * text, so one string comparison covers names, line numbers, signatures and order. The fast
 * scan_text is held to scan_text_by_line, its reference. The tree tests cover which files are
 * selected, how paths are spelled, which failures end a scan, and that results keep the walk's
 * order.
 */
#include "engine/source_scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/tree_walk.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using test_support::TempTree;

// "C name line signature" and "M name line signature" rows, classes first.
std::string rows(const FileSkeleton& file) {
  std::string out;
  for (const auto& e : file.classes) {
    out += "C " + e.name + " " + std::to_string(e.line) + " " + e.signature + "\n";
  }
  for (const auto& e : file.methods) {
    out += "M " + e.name + " " + std::to_string(e.line) + " " + e.signature + "\n";
  }
  return out;
}

// Every file as "path:" followed by its rows.
std::string rows(const RepoMap& map) {
  // The root and language come first, so a map without files still gives one row; a file with an
  // empty path shows as a bare ":".
  std::string out = map.root + " " + map.language + "\n";
  for (const auto& file : map.files) out += file.path + ":\n" + rows(file);
  return out;
}

TEST(SourceScanner, ScansLinesOfText) {
  // A hex escape takes in every hex digit after it, so "\xa9" and "class" are separate literals;
  // joined, the c would become part of the escape. The é touching the first class keeps that one
  // from matching, hence B. U+3000 and U+2028 are trimmed from the signature as spaces are.
  static const struct {
    const char* content;
    const char* rows;
  } cases[] = {
      {"", ""},
      {"\n\n", ""},
      {"public class A {\n    public void run() {\n",
       "C A 1 public class A {\nM run 2 public void run() {\n"},
      {"public class A {\r\n    public void run() {\r\n",
       "C A 1 public class A {\nM run 2 public void run() {\n"},
      {"\n\nclass A", "C A 3 class A\n"},            // last line without a terminator
      {"x\ry class A\r\n", "C A 1 x\ry class A\n"},  // a lone "\r" stays in the line
      {"interface Shape {\nenum Color { RED, GREEN }\n",
       "C Shape 1 interface Shape {\nC Color 2 enum Color { RED, GREEN }\n"},
      {"    for (int i = 0; i < n; i++) {\n    else if (x) {\n    return switch (k) {\n"
       "    while (true) {\n    catch (E e) {\n} else if (ready) {\n",
       ""},
      {"void make(class Foo) {\n",
       "C Foo 1 void make(class Foo) {\nM make 1 void make(class Foo) {\n"},
      {"class A class B\n", "C A 1 class A class B\n"},
      {"\xc3\xa9"
       "class A class B {\n",
       "C B 1 \xc3\xa9"
       "class A class B {\n"},
      {"\xe3\x80\x80  void f() {\xe2\x80\xa8\n", "M f 1 void f() {\n"},
      {"void f() {\n{\n(\n{ (\n) {\n", "M f 1 void f() {\n"},
      {"classic enumerate interfaces\n", ""},
      {"void a() {\nvoid b() {", "M a 1 void a() {\nM b 2 void b() {\n"},
      {"\r\n\r\nvoid a() {\r", "M a 3 void a() {\n"},
  };
  ScanPatterns patterns;
  for (const auto& c : cases) {
    EXPECT_EQ(rows(scan_text(c.content, patterns)), c.rows) << c.content;
    // Both scanners must give the hand-written rows, so a mistake they share cannot pass as
    // agreement.
    EXPECT_EQ(rows(scan_text_by_line(c.content, patterns)), c.rows) << c.content;
  }
}

TEST(SourceScanner, PrefilteredScanAgreesWithEveryLineScan) {
  // Lines that sit near the edges of the cheap pre-checks, in every combination of pairs.
  static const char* const lines[] = {
      "class A {",
      "  void f() {",
      "x enum E",
      "interface",
      "{",
      "(",
      "a ( {",
      "a ) {",
      "void g()\t{\x0b",
      "void h() {\xc2\xa0",
      "\xc3\xa9"
      "class B",
      "ends with { x",
      "",
      "\r",
      "int[] a(int b) {\r",
      "clas s",
      "  public Widget(int size) {",
  };
  ScanPatterns patterns;
  for (const char* a : lines) {
    for (const char* b : lines) {
      for (const char* end : {"\n", "\r\n"}) {
        // 17 lines and two line ends make 17 * 17 * 2 = 578 texts. Repeating a at the end also
        // tests it as a last line without a terminator, and as a third line, where a miscounted
        // line number would show.
        std::string content = std::string(a) + end + b + end + a;
        EXPECT_EQ(rows(scan_text(content, patterns)), rows(scan_text_by_line(content, patterns)))
            << content;
      }
    }
  }
}

TEST(SourceScanner, LineNumbersAfterLongRunsOfLines) {
  // Runs of line feeds counted 16 bytes at a time, in groups of up to 255 such blocks.
  static const struct {
    std::size_t lines;
    std::size_t width;  // bytes before each line feed
  } cases[] = {{0, 0},    {1, 0},    {15, 0},   {16, 0},   {17, 0},  {4079, 0}, {4080, 0},
               {4081, 0}, {9000, 0}, {300, 15}, {300, 16}, {255, 1}, {256, 1},  {70, 200}};
  ScanPatterns patterns;
  for (const auto& c : cases) {
    std::string content;
    for (std::size_t i = 0; i < c.lines; ++i) content += std::string(c.width, 'x') + "\n";
    content += "class A {\n  void f() {\n";
    std::string expected = "C A " + std::to_string(c.lines + 1) + " class A {\nM f " +
                           std::to_string(c.lines + 2) + " void f() {\n";
    EXPECT_EQ(rows(scan_text(content, patterns)), expected) << c.lines << " x " << c.width;
  }
}

TEST(SourceScanner, MapsTheExampleTree) {
  TempTree tree;
  tree.write("src/A.java", "public class A {\n    public void run() {\n");
  auto map = scan_repository(tree.root());
  ASSERT_TRUE(map) << map.error().text;
  EXPECT_EQ(rows(*map), tree.root() +
                            " java\nsrc/A.java:\nC A 1 public class A {\n"
                            "M run 2 public void run() {\n");
}

TEST(SourceScanner, SelectsByExactExtension) {
  TempTree tree;
  // Only the text after the last dot counts, letter case included, and a name that is nothing but
  // ".java" has no extension. The rule applies to files: the directory dir.java is still walked.
  for (const char* name : {"Foo.JAVA", "Foo.java.txt", ".java", "Foo.java~", "java", "Foo.tar.java",
                           "dir.java/In.java"}) {
    tree.write(name, "class X {\n");
  }
  tree.mkdir("empty.java");
  // The extension fits, but a file without a class or method is left out of the map.
  tree.write("Quiet.java", "nothing to see\n");
  auto map = scan_repository(tree.root());
  ASSERT_TRUE(map) << map.error().text;
  std::vector<std::string> paths;
  for (const auto& f : map->files) paths.push_back(f.path);
  // Sorting keeps the comparison independent of the order in which the file system lists the
  // names.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"Foo.tar.java", "dir.java/In.java"}));
}

TEST(SourceScanner, MissingRootGivesNoFiles) {
  TempTree tree;
  // A root that does not exist is a success with no files, not an error.
  auto map = scan_repository(tree.path("missing"));
  ASSERT_TRUE(map) << map.error().text;
  EXPECT_EQ(rows(*map), tree.path("missing") + " java\n");
}

TEST(SourceScanner, RootThatIsAJavaFileHasTheEmptyPath) {
  TempTree tree;
  tree.write("One.java", "class One {\n");
  tree.write("One.txt", "class One {\n");
  tree.symlink(tree.path("One.java"), "link.java");
  for (const char* root : {"One.java", "link.java"}) {
    auto map = scan_repository(tree.path(root));
    ASSERT_TRUE(map) << map.error().text;
    // Dropping the root from the file's own path leaves nothing, so the row before the entry is
    // only a colon.
    EXPECT_EQ(rows(*map), tree.path(root) + " java\n:\nC One 1 class One {\n") << root;
  }
  auto map = scan_repository(tree.path("One.txt"));
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->files.empty());
}

TEST(SourceScanner, RelativePathsDropTheRootByComponents) {
  TempTree tree;
  tree.write("p/q/A.java", "class A {\n");
  ASSERT_EQ(::chdir(tree.root().c_str()), 0);
  for (const std::string& root :
       std::vector<std::string>{"p", "p/", "p//", "./p", "p/.", "./p/../p", tree.path("p")}) {
    auto map = scan_repository(root);
    ASSERT_TRUE(map) << map.error().text;
    ASSERT_EQ(map->files.size(), 1u) << root;
    EXPECT_EQ(map->files[0].path, "q/A.java") << root;
    // File paths come out the same for each spelling, but root is returned exactly as it was
    // given, "p//" included.
    EXPECT_EQ(map->root, root);
  }
  auto map = scan_repository(".");
  ASSERT_TRUE(map);
  ASSERT_EQ(map->files.size(), 1u);
  EXPECT_EQ(map->files[0].path, "p/q/A.java");
  // The working directory belongs to the whole process, so the test steps out of the tree for the
  // tests that follow.
  ASSERT_EQ(::chdir("/"), 0);
}

TEST(SourceScanner, NamesThatAreNotUtf8AreReplaced) {
  TempTree tree;
  tree.write("\xff.java", "class A {\n");
  auto map = scan_repository(tree.root());
  ASSERT_TRUE(map) << map.error().text;
  ASSERT_EQ(map->files.size(), 1u);
  // The byte 0xff never occurs in UTF-8 and becomes U+FFFD, encoded as ef bf bd. A bad name is
  // repaired, while bad content fails the scan.
  EXPECT_EQ(map->files[0].path, "\xef\xbf\xbd.java");
}

TEST(SourceScanner, InvalidUtf8AnywhereFailsTheScan) {
  TempTree tree;
  for (int i = 0; i < 40; ++i)
    tree.write("d" + std::to_string(i % 5) + "/F" + std::to_string(i) + ".java", "class F {\n");
  // The byte 0xe9 opens a three-byte sequence, but a line feed follows it. The broken line is a
  // comment that declares nothing, yet the whole scan must fail.
  tree.write("d3/deep/er/Bad.java", "class Bad {\n// caf\xe9\n");
  auto map = scan_repository(tree.root());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().text, INVALID_UTF8_TEXT);
}

TEST(SourceScanner, LinksToDirectoriesAreNotFollowed) {
  TempTree tree;
  tree.write("real/A.java", "class A {\n");
  tree.write("outside/B.java", "class B {\n");
  tree.symlink(tree.path("outside"), "real/to_outside");
  tree.symlink(tree.path("real/A.java"), "real/Linked.java");
  // A link to a file is reported under the link's own name; one whose target is missing is passed
  // over without an error.
  tree.symlink(tree.path("nowhere.java"), "real/Dangling.java");
  auto map = scan_repository(tree.path("real"));
  ASSERT_TRUE(map) << map.error().text;
  std::vector<std::string> paths;
  for (const auto& f : map->files) paths.push_back(f.path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"A.java", "Linked.java"}));

  // A root that is itself a link to a directory is followed.
  tree.symlink(tree.path("outside"), "root_link");
  auto linked = scan_repository(tree.path("root_link"));
  ASSERT_TRUE(linked) << linked.error().text;
  EXPECT_EQ(rows(*linked), tree.path("root_link") + " java\nB.java:\nC B 1 class B {\n");
}

TEST(SourceScanner, SpecialFilesAreNeverOpened) {
  TempTree tree;
  tree.write("A.java", "class A {\n");
  // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so a scanner
  // that read them would hang here rather than fail an expectation. The links check that the
  // target's type decides.
  ASSERT_EQ(::mkfifo(tree.path("Fifo.java").c_str(), 0600), 0);
  tree.symlink(tree.path("Fifo.java"), "FifoLink.java");
  tree.symlink("/dev/zero", "Zero.java");
  auto map = scan_repository(tree.root());
  ASSERT_TRUE(map) << map.error().text;
  ASSERT_EQ(map->files.size(), 1u);
  EXPECT_EQ(map->files[0].path, "A.java");
}

TEST(SourceScanner, ReadFailureCarriesTheSystemText) {
  // /proc/self/mem stats as a regular file, and reading it at offset 0 fails even as root.
  TempTree tree;
  tree.write("A.java", "class A {\n");
  // Unlike a FIFO, this target counts as a regular file, so its failed read ends the scan instead
  // of being skipped.
  tree.symlink("/proc/self/mem", "Mem.java");
  auto map = scan_repository(tree.root());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().text, "Input/output error");
}

TEST(SourceScanner, FileLargerThanMemoryFailsTheScanOnly) {
  // A 1 TiB file that takes no space, among files that helper threads scan.
  TempTree tree;
  for (int i = 0; i < 60; ++i)
    tree.write("d" + std::to_string(i % 6) + "/F" + std::to_string(i) + ".java", "class F {\n");
  std::string huge = tree.write("d4/Huge.java", "");
  // The off_t operand gives the shift its width; a plain 1 << 40 would overflow a 32-bit int.
  ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 40), 0);
  auto map = scan_repository(tree.root());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().text, "Cannot allocate memory");
  ::unlink(huge.c_str());
  EXPECT_TRUE(scan_repository(tree.root()));  // the process and the scanner carry on
}

TEST(SourceScanner, FirstFailureInWalkOrderDecides) {
  TempTree tree;
  for (int i = 0; i < 30; ++i) tree.write("a" + std::to_string(i) + "/Ok.java", "class Ok {\n");
  tree.write("a7/x/Bad.java", "\xff");
  tree.symlink("/proc/self/mem", "a21/Mem.java");
  std::string first;
  // Which bad file comes first depends on the directory order, so the same walk works out the
  // expected text. The callback returns false once first is set, which stops the walk before the
  // other bad file can overwrite it.
  walk_tree(tree.root(), [&](const WalkEntry& e) {
    if (e.name == "Bad.java") first = INVALID_UTF8_TEXT;
    if (e.name == "Mem.java") first = "Input/output error";
    return first.empty();
  });
  auto map = scan_repository(tree.root());
  ASSERT_FALSE(map);
  EXPECT_EQ(map.error().text, first);
}

TEST(SourceScanner, KeepsTheWalkOrder) {
  TempTree tree;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 15; ++f) {
      // Of the 12 * 15 = 180 files, those with f = 0, 3, 6, 9 and 12 go one level deeper, so
      // directories mix files with a subdirectory.
      std::string dir = "d" + std::to_string(d) + (f % 3 == 0 ? "/sub" : "");
      tree.write(dir + "/F" + std::to_string(f) + ".java", "class F" + std::to_string(f) + " {\n");
    }
  }
  std::vector<std::string> walked;
  walk_tree(tree.root(), [&](const WalkEntry& e) {
    if (e.is_regular_file && file_extension(e.name) == "java") {
      // The extra 1 drops the slash after the root, leaving the relative path that the map
      // reports.
      walked.push_back(e.path.substr(tree.root().size() + 1));
    }
    return true;
  });
  for (int run = 0; run < 3; ++run) {
    auto map = scan_repository(tree.root());
    ASSERT_TRUE(map) << map.error().text;
    std::vector<std::string> paths;
    for (const auto& f : map->files) paths.push_back(f.path);
    // The paths are compared unsorted; repeated runs give helper threads more chances to finish in
    // a different order.
    EXPECT_EQ(paths, walked);
  }
}

}  // namespace
}  // namespace engine
