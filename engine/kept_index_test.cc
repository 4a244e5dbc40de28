/*
 * Compares what the kept index answers with what a fresh scan of the same tree gives, after each
 * of many changes to that tree. Both sides are turned into plain text and compared as strings, so
 * a wrong order, line or error message shows as well as a missing hit. One long run of steps
 * covers edits, renames, links and permissions in both modes; the other tests cover mounts,
 * eviction, queue overflow, holds, refused roots, threads and byte counts. Kept indexes outlive a
 * single test, so the fixture drops them before and after each one.
 */
#include "engine/kept_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/map_search.h"
#include "engine/syntax_map.h"
#include "tests/files.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using test_support::set_mtime;
using test_support::TempTree;

// A map that failed becomes a text too, so two failures compare equal only with the same message.
// A file A.java holding `class B {` gives the line "A.java:" and below it " C B 1 class B {".
std::string rows(const Result<RepoMap>& map) {
  if (!map) return "error: " + map.error().text;
  std::string out;
  for (const FileSkeleton& file : map->files) {
    out += file.path + ":\n";
    for (const auto& e : file.classes)
      out += " C " + e.name + " " + std::to_string(e.line) + " " + e.signature + "\n";
    for (const auto& e : file.methods)
      out += " M " + e.name + " " + std::to_string(e.line) + " " + e.signature + "\n";
  }
  return out;
}

// rows() of the map, written file by file as a map writer writes it.
void write_rows(std::string& out, const MapFileView& file) {
  // The bytes appended here have to match rows() exactly, spaces and line ends included, because
  // the two texts are compared directly; a change to one format needs the same change in the
  // other.
  out.append(file.path).append(":\n");
  for (const auto& e : file.classes) {
    out.append(" C ").append(e.name).append(" ").append(std::to_string(e.line)).append(" ");
    out.append(e.signature).append("\n");
  }
  for (const auto& e : file.methods) {
    out.append(" M ").append(e.name).append(" ").append(std::to_string(e.line)).append(" ");
    out.append(e.signature).append("\n");
  }
}

// Puts the pieces together in the order they come, with nothing between them, so pieces handed
// back out of file order make the text differ from rows().
std::string joined(const Result<std::vector<std::string>>& texts) {
  if (!texts) return "error: " + texts.error().text;
  std::string out;
  for (const std::string& text : *texts) out += text;
  return out;
}

// prefix, i, suffix (written out: g++ 12 warns falsely on "literal" + std::to_string(i)).
std::string numbered(std::string prefix, int i, std::string_view suffix) {
  // Appends to the by-value copy of the prefix: "many/M", 17 and ".java" give "many/M17.java".
  prefix.append(std::to_string(i)).append(suffix);
  return prefix;
}

// Gives for instance "A A.java:1 class class A {": the first `class` is the kind, the second
// begins the signature. A lookup that found nothing prints as "none", so it can be compared like a
// hit.
std::string text_of(const std::optional<SymbolHit>& hit) {
  if (!hit) return "none";
  return hit->symbol + " " + hit->file + ":" + std::to_string(hit->line) + " " + hit->kind + " " +
         hit->signature;
}

// Match type and score are printed with each hit, so a ranking that reaches the right order with
// wrong scores still differs.
std::string text_of(const std::vector<FuzzyHit>& hits) {
  std::string out;
  for (const FuzzyHit& h : hits) {
    out += h.symbol + " " + h.file + ":" + std::to_string(h.line) + " " + h.kind + " " +
           h.match_type + " " + std::to_string(h.score) + " " + h.signature + "\n";
  }
  return out;
}

// The kept index answers as a full scan of the tree as it is now: the whole map, the exact
// lookup of every declared name and a few others, and fuzzy lookups.
void expect_same_as_scan(const std::string& root, const std::string& step) {
  Result<RepoMap> scanned = scan_repository(root);
  std::optional<Result<RepoMap>> kept = kept_repo_map(root);
  // A fatal assertion in a helper leaves only the helper: the calling test goes on with its next
  // step, and the step's name in the message tells which one failed.
  ASSERT_TRUE(kept.has_value()) << step;
  EXPECT_EQ(rows(*kept), rows(scanned)) << step;
  // Written on several threads, by the scan and from the index: the same text.
  Result<std::vector<std::string>> scan_written = scan_repository_written(root, write_rows);
  EXPECT_EQ(joined(scan_written), rows(scanned)) << step;
  std::optional<Result<std::vector<std::string>>> kept_written =
      write_kept_repo_map(root, write_rows);
  ASSERT_TRUE(kept_written.has_value()) << step;
  EXPECT_EQ(joined(*kept_written), rows(scanned)) << step;

  // Beside the declared names, three fixed ones are asked for: the empty name, one that no test
  // declares, and `run`, which some steps declare and others take away, so that stale entries for
  // it would be found.
  std::vector<std::string> names = {"", "Absent", "run"};
  if (scanned) {
    for (const FileSkeleton& file : scanned->files) {
      for (const auto& e : file.classes) names.push_back(e.name);
      for (const auto& e : file.methods) names.push_back(e.name);
    }
  }
  for (const std::string& name : names) {
    auto hit = lookup_symbol(root, name);
    // When the scan itself fails, the lookup has to fail as well, and with the same text; there is
    // then no map to search for an expected hit.
    if (!scanned) {
      ASSERT_FALSE(hit) << step << " " << name;
      EXPECT_EQ(hit.error().text, scanned.error().text) << step << " " << name;
      continue;
    }
    ASSERT_TRUE(hit) << step << " " << name << ": " << hit.error().text;
    EXPECT_EQ(text_of(*hit), text_of(find_symbol_in(*scanned, name))) << step << " " << name;
  }
  // fuzzy_lookup gets each query as typed, spaces and capitals included, while the expected
  // ranking is made from fuzzy_needle(query), so both paths have to prepare the query alike. The
  // limits 1 and 3 cut the list short and so show a wrong order among the best hits.
  for (std::string query : {"a", "R", " get ", "widget", "x"}) {
    for (std::size_t limit : {1, 3, 50}) {
      auto hits = fuzzy_lookup(root, query, limit);
      if (!scanned) {
        ASSERT_FALSE(hits) << step << " " << query;
        EXPECT_EQ(hits.error().text, scanned.error().text) << step << " " << query;
        continue;
      }
      ASSERT_TRUE(hits) << step << " " << query << ": " << hits.error().text;
      EXPECT_EQ(text_of(*hits), text_of(rank_fuzzy_in(*scanned, fuzzy_needle(query), limit)))
          << step << " " << query << " " << limit;
    }
  }
}

// The container stands in brackets, so a declaration without one prints "[]" and cannot be
// confused with one whose container went missing into the signature.
std::string text_of(const DeclarationMatch& m) {
  const Declaration& d = m.declaration;
  return m.file + " " + std::string(m.language) + " " + std::string(d.kind) + " " + d.name + " " +
         std::to_string(d.line) + ":" + std::to_string(d.column) + "-" +
         std::to_string(d.end_line) + " [" + d.container + "] " + d.signature + "\n";
}

// The total is printed apart from the matches, so it is compared even where the limit of 1 leaves
// a single match to look at.
std::string text_of(const Result<DeclarationLookup>& lookup) {
  if (!lookup) return "error: " + lookup.error().text;
  std::string out = "total " + std::to_string(lookup->total) + "\n";
  for (const DeclarationMatch& m : lookup->matches) out += text_of(m);
  return out;
}

std::string text_of(const Result<std::vector<DeclarationFuzzyHit>>& hits) {
  if (!hits) return "error: " + hits.error().text;
  std::string out;
  for (const DeclarationFuzzyHit& h : *hits)
    out += h.match_type + " " + std::to_string(h.score) + " " + text_of(h.match);
  return out;
}

// The syntax mode's lookups answer as over a fresh syntax map of the tree as it is now: the
// exact lookup of every declared name, plain and dotted, with a few limits, and fuzzy lookups.
void expect_syntax_same_as_scan(const std::string& root, const std::string& step) {
  Result<SyntaxMap> scanned = syntax_map(root);  // never served by the kept index
  // A syntax map that cannot be made fails the step here, unlike in the regex check, which goes on
  // to compare the error texts.
  ASSERT_TRUE(scanned) << step;
  // The last two are dotted forms that should be handled like any other symbol: one with nothing
  // before the dot, one with a container that no test declares.
  std::vector<std::string> symbols = {"", "Absent", "run", ".run", "Nowhere.run"};
  for (const SyntaxFile& file : scanned->files) {
    for (const Declaration& d : file.declarations) {
      symbols.push_back(d.name);
      // A declaration at the top level has no container and so no dotted form to ask for.
      if (d.container.empty()) continue;
      symbols.push_back(d.container + "." + d.name);
      // Asks with the innermost container alone: for "Outer.Inner" the name is looked up as
      // "Inner.name". Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole
      // container is taken and the symbol equals the one pushed before it.
      symbols.push_back(d.container.substr(d.container.rfind('.') + 1) + "." + d.name);
    }
  }
  for (const std::string& symbol : symbols) {
    for (std::size_t limit : {1, 10}) {
      // The expected answer comes from feeding every file of the fresh map, in map order, to a
      // matcher of its own for each symbol and limit. The ranker below does the same for fuzzy
      // queries.
      DeclarationMatcher matcher(symbol, limit);
      for (const SyntaxFile& file : scanned->files) matcher.add(file);
      Result<DeclarationLookup> expected = matcher.take();
      EXPECT_EQ(text_of(syntax_lookup(root, symbol, limit)), text_of(expected))
          << step << " " << symbol << " " << limit;
    }
  }
  for (std::string query : {"a", "R", " get ", "widget", "x", "GRÖ", "draw"}) {
    for (std::size_t limit : {1, 3, 50}) {
      DeclarationRanker ranker(fuzzy_needle(query), limit);
      for (const SyntaxFile& file : scanned->files) ranker.add(file);
      Result<std::vector<DeclarationFuzzyHit>> expected = ranker.take();
      EXPECT_EQ(text_of(syntax_fuzzy_lookup(root, query, limit)), text_of(expected))
          << step << " " << query << " " << limit;
    }
  }
}

void expect_same_as_scan(KeptMode mode, const std::string& root, const std::string& step) {
  if (mode == KeptMode::syntax) {
    expect_syntax_same_as_scan(root, step);
  } else {
    expect_same_as_scan(root, step);
  }
}

// Whole seconds only, and 0 when the file cannot be examined.
time_t mtime_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

// Rewrites a file in place (no new inode, no rename): the write an editor without a
// temporary file does.
void overwrite(const std::string& path, std::string_view content) {
  // The mode "r+b" neither creates the file nor cuts it, so old bytes past the end of `content`
  // stay in place. A shorter text therefore leaves the tail of the former one behind it.
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// Each test begins with no kept index and a tree of its own. TearDown runs before the member
// `tree` is destroyed, so the indexes are dropped while their directories still exist.
class KeptIndex : public ::testing::Test {
 protected:
  void SetUp() override { drop_kept_indexes(); }
  void TearDown() override { drop_kept_indexes(); }
  TempTree tree;
};

// Each mode keeps its own index of the root; the same churn runs in both.
class KeptIndexInMode : public KeptIndex, public ::testing::WithParamInterface<KeptMode> {};

// The last argument names the instances, so that a failure reads
// Modes/KeptIndexInMode.ChurnAgreesWithFullScans/regex or /syntax instead of ending in a number.
INSTANTIATE_TEST_SUITE_P(Modes, KeptIndexInMode,
                         ::testing::Values(KeptMode::regex, KeptMode::syntax),
                         [](const ::testing::TestParamInfo<KeptMode>& info) {
                           return info.param == KeptMode::regex ? "regex" : "syntax";
                         });

// Runs a table of changes on one tree, comparing after each. The steps build on each other:
// src/B2.java exists only through the rename of src/B.java and is later replaced by a directory,
// so a step cannot be moved or taken out without looking at those after it.
TEST_P(KeptIndexInMode, ChurnAgreesWithFullScans) {
  const KeptMode mode = GetParam();
  tree.write("src/A.java", "public class A {\n  public void run() {\n  }\n}\n");
  tree.write("src/B.java", "class B {\n  void draw(int x) {\n  void draw(String s) {\n");
  tree.write("lib/C.java", "interface Widget {\n  static int getWidget() {\n");
  tree.write("lib/notes.txt", "class NotJava {\n");
  tree.symlink("src/A.java", "L.java");
  tree.write("elsewhere/Target.java", "class Target {\n");
  tree.mkdir("other");
  const std::string& root = tree.root();
  TempTree outside;  // beside the root, on the same file system

  struct Step {
    // Names the step in the messages of the checks that follow it.
    const char* line;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"first lookup", [] {}},
      {"edit keeping the size and the time",
       [&] {
         // The file keeps its 45 bytes: the new text covers the first 39, and the last 6, the two
         // closing braces with their indent and line ends, remain. With the time set back as well,
         // neither size nor time in seconds gives the edit away.
         std::string path = tree.path("src/A.java");
         time_t before = mtime_of(path);
         overwrite(path, "public class Z {\n  public void fly() {\n");
         set_mtime(path, before);
       }},
      {"edit, then an old modification time",
       [&] {
         tree.write("src/A.java", "public class A {\n  public void runner() {\n  }\n}\n");
         set_mtime(tree.path("src/A.java"), 978307200);  // touch -d 2001-01-01
       }},
      {"rename a file", [&] { fs::rename(tree.path("src/B.java"), tree.path("src/B2.java")); }},
      {"rename a directory", [&] { fs::rename(tree.path("lib"), tree.path("lib2")); }},
      {"move a directory into another",
       [&] {
         // By now lib is called lib2, from the step before; its files reach a new path two levels
         // down without being written.
         tree.mkdir("src/deep");
         fs::rename(tree.path("lib2"), tree.path("src/deep/lib"));
       }},
      {"delete and recreate",
       [&] {
         // Removal and creation of the same name are both waiting when the next lookup runs, and
         // the file present at the end is the one that counts.
         fs::remove(tree.path("src/A.java"));
         tree.write("src/A.java", "class Again {\n  void run() {\n");
       }},
      {"invalid UTF-8", [&] { tree.write("src/deep/lib/C.java", "class Bad\xff {\n"); }},
      {"valid again", [&] { tree.write("src/deep/lib/C.java", "class Good {\n"); }},
      {"a file without permissions",
       [&] { fs::permissions(tree.path("src/A.java"), fs::perms::none); }},
      {"permissions back",
       [&] {
         fs::permissions(tree.path("src/A.java"), fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a directory without permissions",
       [&] { fs::permissions(tree.path("src/deep"), fs::perms::none); }},
      {"directory permissions back",
       [&] { fs::permissions(tree.path("src/deep"), fs::perms::owner_all); }},
      {"a deep new directory filled at once",
       [&] {
         // inotify watches single directories, not trees. The files deep inside are created before
         // their directories can have a watch, so no event names them, and they are found only if
         // a new directory is read through to the bottom.
         for (int i = 0; i < 5; ++i) {
           tree.write(numbered("n/a/b/c/d/F", i, ".java"),
                      numbered("class F", i, " {\n  void run() {\n"));
         }
         tree.write("n/a/G.java", "class G {\n");
       }},
      {"a file replaced by a directory",
       [&] {
         // The directory keeps a name ending in .java, so the name alone does not tell whether
         // there is a file to read or a directory to walk.
         fs::remove(tree.path("src/B2.java"));
         tree.write("src/B2.java/Inner.java", "class Inner {\n  void draw() {\n");
       }},
      {"a directory replaced by a file",
       [&] {
         // One step takes away a whole subtree and puts a plain file under the same name.
         fs::remove_all(tree.path("n/a/b"));
         tree.write("n/a/b", "not a directory");
       }},
      {"the target of a link edited",
       [&] { tree.write("src/A.java", "class Linked {\n  void run() {\n"); }},
      {"a link pointed elsewhere",
       [&] {
         fs::remove(tree.path("L.java"));
         tree.symlink(tree.path("elsewhere/Target.java"), "L.java");
       }},
      {"the link's target outside edited",
       [&] { tree.write("elsewhere/Target.java", "class Moved {\n  void run() {\n"); }},
      {"a hard link, edited through its other name",
       [&] {
         // The edit goes through src/A.java, while other/H.java shows the same inode. Only "class
         // Hard {" and its line end are overwritten, so the rest of the former text, with its run
         // method, follows.
         fs::create_hard_link(tree.path("src/A.java"), tree.path("other/H.java"));
         overwrite(tree.path("src/A.java"), "class Hard {\n");
       }},
      {"a file to link", [&] { tree.write("src/Solo.java", "class Solo {\n"); }},
      {"a hard link inside the tree, written through the new name",
       [&] {
         // Here the write goes through the newer name, and src/Solo.java has to change with it.
         // Both texts are 13 bytes long, so the size does not tell them apart.
         fs::create_hard_link(tree.path("src/Solo.java"), tree.path("other/Twin.java"));
         overwrite(tree.path("other/Twin.java"), "class Twin {\n");
       }},
      {"another file to link", [&] { tree.write("src/Lone.java", "class Alpha {\n"); }},
      {"a hard link from outside the tree, written there",
       [&] {
         // The second name lies outside the root, where the index has no directory of its own to
         // watch, yet the content seen through src/Lone.java changes. Again the old and new text
         // have the same length.
         fs::create_hard_link(tree.path("src/Lone.java"), outside.path("Out.java"));
         overwrite(outside.path("Out.java"), "class Omega {\n");
       }},
      {"many files in one directory",
       [&] {
         // Puts 300 creations into one batch of events; the next step then removes a single file
         // from among them.
         for (int i = 0; i < 300; ++i)
           tree.write(numbered("many/M", i, ".java"), numbered("class M", i, " {\n"));
       }},
      {"one of many removed", [&] { fs::remove(tree.path("many/M17.java")); }},
      {"a name that is not UTF-8", [&] { tree.write("src/x\xfe.java", "class Lossy {\n"); }},
      {"another that reads the same", [&] { tree.write("src/x\xfd.java", "class Lossy {\n"); }},
      {"TypeScript, JavaScript and Python files",
       [&] {
         tree.write("web/app.ts",
                    "export class Widget {\n  draw(): void {}\n  run = () => 1;\n}\n"
                    "interface Shape { area(): number; }\n");
         tree.write("web/view.tsx", "function View() { return <div/>; }\nclass Widget {}\n");
         tree.write("web/lib.mjs", "export const run = () => 0;\nclass Runner { run() {} }\n");
         tree.write("py/tool.py", "class Tool:\n    def run(self):\n        def inner():\n"
                                  "            pass\n\ndef draw():\n    pass\n");
       }},
      {"a Python file edited in place",
       [&] { overwrite(tree.path("py/tool.py"), "class Fool:\n    def gun(self):\n"); }},
      {"a TypeScript file renamed away from its extension",
       [&] { fs::rename(tree.path("web/view.tsx"), tree.path("web/view.txt")); }},
      {"files in node_modules and dot-directories",
       [&] {
         // The three steps after this rename web/.cache and node_modules to visible names and py
         // to a dotted one. Such a rename raises events for the directory, not for the files in
         // it, so their standing has to be worked out again from the directory alone.
         tree.write("node_modules/pkg/index.js", "function hidden() {}\n");
         tree.write(".git/hooks/hook.py", "def hook():\n    pass\n");
         tree.write("web/.cache/Cached.java", "class Cached {\n  void run() {\n");
       }},
      {"a dot-directory renamed to a visible name",
       [&] { fs::rename(tree.path("web/.cache"), tree.path("web/cache")); }},
      {"a visible directory renamed into a dot-directory",
       [&] { fs::rename(tree.path("py"), tree.path(".py")); }},
      {"node_modules renamed to a visible name",
       [&] { fs::rename(tree.path("node_modules"), tree.path("modules")); }},
      {"names that are not ASCII",
       [&] {
         // Creates py anew, as an earlier step renamed it to .py. The query "GRÖ" of the syntax
         // check is meant for these names: in lower case it is part of Größe and grösser, but not
         // of grün.
         tree.write("py/größe.py", "class Größe:\n    def grün(self):\n        pass\n");
         tree.write("web/ünï.ts", "export function grösser(): void {}\n");
       }},
      {"a hard link to a Python file, edited through its other name",
       [&] {
         // Creation, link and edit come in one step, so the file has two names before any lookup
         // has seen it with one.
         tree.write("py/twin.py", "def single():\n    pass\n");
         fs::create_hard_link(tree.path("py/twin.py"), tree.path("other/twin2.py"));
         overwrite(tree.path("other/twin2.py"), "def double():\n    pass\n");
       }},
      {"a link to a TypeScript file", [&] { tree.symlink("web/app.ts", "web/alias.ts"); }},
      {"the linked TypeScript file edited",
       [&] { tree.write("web/app.ts", "export class Gadget {\n  draw() {}\n}\n"); }},
      {"an unreadable Python file",
       [&] { fs::permissions(tree.path("py/twin.py"), fs::perms::none); }},
      {"two scripts whose names read as one path",
       [&] {
         tree.write("web/n\xfe.ts", "function lossy() {}\n");
         tree.write("web/n\xfd.ts", "\nfunction lossy() {}\n");
       }},
  };
  for (const Step& step : steps) {
    step.change();
    expect_same_as_scan(mode, root, step.line);
    // Without this check an index that had been given up could go unnoticed, since the ordinary
    // lookups then fall back to a scan and still answer correctly.
    KeptRootFigures figures = kept_root_figures(root, mode);
    EXPECT_TRUE(figures.kept) << step.line;
  }
  // Every step was applied from events, without building the index again.
  EXPECT_EQ(kept_root_figures(root, mode).builds, 1u);
}

// A bind mount made for the length of a test, undone however the test ends.
class ScopedBindMount {
 public:
  // A failed mount is not reported here: mounted() returns false and the destructor has nothing to
  // undo. The caller has to ask mounted() before it relies on the mount.
  ScopedBindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  // MNT_DETACH takes the mount out of the tree even while something still uses it, so an open file
  // or a watch cannot make the unmounting fail as busy.
  ~ScopedBindMount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same target a second time.
  ScopedBindMount(const ScopedBindMount&) = delete;
  ScopedBindMount& operator=(const ScopedBindMount&) = delete;
  bool mounted() const { return mounted_; }
  // If the unmounting fails, mounted_ stays true and the destructor tries once more; after a
  // success the destructor does nothing.
  void undo() {
    if (mounted_) mounted_ = ::umount2(target_.c_str(), MNT_DETACH) != 0;
  }

 private:
  std::string target_;
  bool mounted_ = false;
};

// A mount changes what a path shows without creating, renaming or writing anything in the
// directories involved, so the index cannot learn of it from such events.
TEST_F(KeptIndex, MountsAndUnmountsBelowTheRootAreSeen) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  tree.write("src/A.java", "class Alpha {\n");
  tree.write("src/one/Covered.java", "class Covered {\n");
  // Declared ahead of the mounts, so it outlives them and its files are there as long as they are
  // mounted.
  TempTree other;
  other.write("Cover.java", "class Cover {\n");
  other.write("Single.java", "class Single {\n");
  expect_same_as_scan(tree.root(), "before");
  {
    // While this stands, src/one shows Cover.java and Single.java, and Covered.java is hidden;
    // undoing it brings Covered.java back unchanged.
    ScopedBindMount over_directory(other.root(), tree.path("src/one"));
    ASSERT_TRUE(over_directory.mounted()) << std::strerror(errno);
    expect_same_as_scan(tree.root(), "a directory mounted over");
    over_directory.undo();
    expect_same_as_scan(tree.root(), "the directory unmounted");
  }
  {
    // The same for a single file: src/A.java reads as `class Single` until the mount is undone,
    // then as `class Alpha` again.
    ScopedBindMount over_file(other.path("Single.java"), tree.path("src/A.java"));
    ASSERT_TRUE(over_file.mounted()) << std::strerror(errno);
    expect_same_as_scan(tree.root(), "a file mounted over");
    over_file.undo();
    expect_same_as_scan(tree.root(), "the file unmounted");
  }
  EXPECT_TRUE(kept_root_figures(tree.root()).kept);
}

// The inotify instances this process holds open.
std::size_t inotify_instances() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // The error_code form does not throw when a descriptor closes between the listing and this
    // call; the path is then empty and is not counted.
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
  }
  return count;
}

TEST_F(KeptIndex, EvictedRootsGiveTheirInotifyInstanceBackAtOnce) {
  // More roots than are kept (32): the least recently used goes, and with it its instance,
  // before the next root opens one.
  std::vector<std::unique_ptr<TempTree>> roots;
  // Taken before the first root, so that instances held for other reasons do not count against the
  // bound below.
  std::size_t before = inotify_instances();
  // The first 32 roots fill the room and each of the other 16 has to push one out. The trees stay
  // alive in `roots`, so an instance is given back because of the eviction and not because its
  // directory vanished.
  for (int i = 0; i < 48; ++i) {
    roots.push_back(std::make_unique<TempTree>());
    roots.back()->write("A.java", "class A {\n");
    ASSERT_TRUE(kept_lookup_symbol(roots.back()->root(), "A").has_value()) << i;
    EXPECT_LE(inotify_instances(), before + 32) << i;
  }
}

// The overflow is set before the edit, so the request that follows cannot rely on the edit's
// event. The check makes many lookups, yet the count ends at 2: the first build and one rebuild,
// which serves all the rest.
TEST_F(KeptIndex, OverflowRebuilds) {
  tree.write("A.java", "class A {\n");
  const std::string& root = tree.root();
  expect_same_as_scan(root, "first");
  simulate_event_overflow(root);
  tree.write("A.java", "class B {\n");
  expect_same_as_scan(root, "after a simulated overflow");
  EXPECT_EQ(kept_root_figures(root).builds, 2u);
}

// More events than the kernel queues for one instance: the queue overflows for real.
TEST_F(KeptIndex, RealQueueOverflowRebuilds) {
  // Stays 0 when the file cannot be read, which skips the test; so does a limit that would mean
  // creating more than 200000 files.
  long limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "inotify queue limit unknown or too large";
  tree.write("A.java", "class A {\n");
  const std::string& root = tree.root();
  tree.mkdir("flood");
  expect_same_as_scan(root, "first");  // the new directory is watched from here on
  // Runs one past the limit: for 16384 it creates 16385 files. Each creation is an event under a
  // different name, so the kernel cannot merge them, and no lookup empties the queue in between.
  for (long i = 0; i <= limit; ++i) {
    int fd = ::open(tree.path(numbered("flood/f", int(i), "")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Written when the queue is already full, so its event is lost and the class is found only by
  // building again.
  tree.write("flood/F.java", "class Flood {\n");
  expect_same_as_scan(root, "after an overflow");
  EXPECT_EQ(kept_root_figures(root).builds, 2u);
}

// A hold is had only on an index that is up to date, and while it is held the holding
// thread's lookups answer from the index as it is, without reading or waiting; any change
// makes the next lookup, not a hold, bring it up to date.
TEST_F(KeptIndex, AHoldIsHadOnlyOnAnIndexThatIsUpToDate) {
  tree.write("A.java", "class A {\n");
  const std::string& root = tree.root();
  EXPECT_FALSE(hold_current_kept_index(root, KeptMode::regex)) << "not kept yet";
  ASSERT_TRUE(kept_lookup_symbol(root, "A").has_value());
  EXPECT_FALSE(hold_current_kept_index(root, KeptMode::syntax)) << "kept in the other mode only";
  {
    std::optional<KeptIndexHold> hold = hold_current_kept_index(root, KeptMode::regex);
    ASSERT_TRUE(hold);
    // The first hold is still alive here, so the refusal comes from the thread already having one,
    // not from the state of the index.
    EXPECT_FALSE(hold_current_kept_index(root, KeptMode::regex)) << "one hold per thread";
    auto hit = kept_lookup_symbol(root, "A");
    // Two layers are checked: the optional says that the root is kept, the Result inside that the
    // lookup did not fail. What **hit gives is the optional hit itself.
    ASSERT_TRUE(hit && *hit);
    EXPECT_EQ(text_of(**hit), "A A.java:1 class class A {");
  }
  // Remembered so that the refused hold below can be shown to have left the queued event alone;
  // the next lookup is what applies it.
  uint64_t refreshes = kept_root_figures(root).refreshes;
  tree.write("A.java", "class B {\n");
  EXPECT_FALSE(hold_current_kept_index(root, KeptMode::regex)) << "an event is queued";
  EXPECT_EQ(kept_root_figures(root).refreshes, refreshes) << "a failed hold applies nothing";
  auto hit = kept_lookup_symbol(root, "B");
  ASSERT_TRUE(hit && *hit);
  EXPECT_EQ(text_of(**hit), "B A.java:1 class class B {");
  EXPECT_TRUE(hold_current_kept_index(root, KeptMode::regex)) << "up to date again";
  // A root whose files are read before every answer is never up to date.
  fs::create_hard_link(tree.path("A.java"), tree.path("Twin.java"));
  // The first lookup takes in the new link and the second starts with that already applied, so the
  // refusal below is not merely due to the event of the link.
  ASSERT_TRUE(kept_lookup_symbol(root, "B").has_value());
  ASSERT_TRUE(kept_lookup_symbol(root, "B").has_value());
  EXPECT_FALSE(hold_current_kept_index(root, KeptMode::regex)) << "hard links are read again";
}

// A root that is a file, or is missing, gets no index, but lookup_symbol still answers for the
// file by scanning.
TEST_F(KeptIndex, RootsThatAreNotDirectoriesAreScanned) {
  std::string file = tree.write("A.java", "class A {\n");
  EXPECT_FALSE(kept_lookup_symbol(file, "A").has_value());
  EXPECT_FALSE(kept_lookup_symbol(tree.path("missing"), "A").has_value());
  auto hit = lookup_symbol(file, "A");
  ASSERT_TRUE(hit);
  // The root is the file itself, so the path relative to it is empty and nothing stands before the
  // colon.
  EXPECT_EQ(text_of(*hit), "A :1 class class A {");
}

TEST_F(KeptIndex, RootsWithoutEventsOrWatchesAreScanned) {
  // procfs raises no events for what changes in it.
  EXPECT_FALSE(kept_lookup_symbol("/proc/self/fdinfo", "A").has_value());
  auto none = lookup_symbol("/proc/self/fdinfo", "A");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  // A tree of three directories, with watches for two.
  tree.write("a/b/A.java", "class A {\n");
  // The root, a and a/b need a watch each, one more than the budget has.
  set_watch_budget(2);
  EXPECT_FALSE(kept_lookup_symbol(tree.root(), "A").has_value());
  auto hit = lookup_symbol(tree.root(), "A");
  // Set back before the assertions, since a failed ASSERT leaves the test at once and would pass
  // the low budget on to the tests after it. The value 0 does not mean no watches: the next test
  // builds its index under it.
  set_watch_budget(0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(text_of(*hit), "A a/b/A.java:1 class class A {");
  EXPECT_FALSE(kept_root_figures(tree.root()).kept);
}

TEST_F(KeptIndex, ARefusedRootIsTriedAgainAfterItsScans) {
  // Refused for want of watches, the root is scanned for the next 63 requests (which do
  // not try to build it again), and the 64th builds it once watches are to be had.
  tree.write("a/b/A.java", "class A {\n");
  set_watch_budget(2);
  EXPECT_FALSE(kept_lookup_symbol(tree.root(), "A").has_value());
  set_watch_budget(0);
  // Counts requests 1 to 63, each of them refused although the budget is already back.
  for (int i = 1; i < 64; ++i) {
    ASSERT_FALSE(kept_lookup_symbol(tree.root(), "A").has_value()) << i;
  }
  // Still 1: the refused attempt counted as a build, and the 63 requests added none. The next
  // request is the 64th and brings the count to 2.
  EXPECT_EQ(kept_root_figures(tree.root()).builds, 1u);
  auto hit = kept_lookup_symbol(tree.root(), "A");
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(*hit);
  EXPECT_EQ(text_of(**hit), "A a/b/A.java:1 class class A {");
  EXPECT_EQ(kept_root_figures(tree.root()).builds, 2u);
}

TEST_F(KeptIndex, FilesPastTheirShareOfWatchesAreKeptWithoutOne) {
  // Room for the root's directory, and for files' watches up to half the budget only: the
  // root is kept all the same, and answers as a scan does.
  for (int i = 0; i < 8; ++i) tree.write(numbered("F", i, ".java"), numbered("class F", i, " {\n"));
  // Half of 4 is 2, so at least six of the eight files have no watch of their own.
  set_watch_budget(4);
  std::optional<Result<std::optional<SymbolHit>>> hit = kept_lookup_symbol(tree.root(), "F5");
  set_watch_budget(0);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(*hit);
  EXPECT_EQ(text_of(**hit), "F5 F5.java:1 class class F5 {");
  expect_same_as_scan(tree.root(), "past the files' share");
}

TEST_F(KeptIndex, ConcurrentLookupsOnOneRootAgree) {
  for (int i = 0; i < 20; ++i)
    tree.write(numbered("p", i, "/W.java"), numbered("class W", i, " {\n"));
  const std::string& root = tree.root();
  // The scanned map is a temporary that lives to the end of this statement, by which time text_of
  // has made a string of its own.
  std::string expected = text_of(find_symbol_in(*scan_repository(root), "W7"));
  std::vector<std::string> seen(8);
  {
    // No index exists when the threads start, so they compete for the first build as well as for
    // the lookups. The block ends by joining them, and only then is `seen` read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          auto hit = lookup_symbol(root, "W7");
          // Each thread writes only its own element of a vector that was sized beforehand, so no
          // lock is needed.
          seen[t] = hit ? text_of(*hit) : hit.error().text;
          // Stops at the first wrong answer, so that a later right one does not overwrite it.
          if (seen[t] != expected) return;
        }
      });
    }
  }
  for (const std::string& s : seen) EXPECT_EQ(s, expected);
}

TEST_F(KeptIndex, MemoryIsCountedAgainstTheMapAnswer) {
  for (int i = 0; i < 50; ++i) {
    // Spreads the files over five directories, ten in each: file 7 becomes d2/F7.java.
    tree.write(numbered("d", i % 5, "/") + numbered("F", i, ".java"),
               numbered("public class F", i, " {\n") +
                   numbered("  public void method_number_", i, "(int a, int b) {\n"));
  }
  ASSERT_TRUE(lookup_symbol(tree.root(), "F1"));
  KeptRootFigures figures = kept_root_figures(tree.root());
  EXPECT_TRUE(figures.kept);
  // Asks for more than 100 bytes per file on average, 5000 in all, and leaves the exact figure
  // open.
  EXPECT_GT(figures.answer_bytes, 50u * 100);
  EXPECT_GT(figures.bytes, 0u);
}

}  // namespace
}  // namespace engine
