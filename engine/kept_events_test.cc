/*
 * Checks how note_event classifies events, using events built in memory so that no inotify
 * instance or real directory is needed. QueuedEvent lays out the bytes, note_event fills a
 * Changes, and text_of renders that as a string to compare. One test gives each event a fresh
 * Changes; the other feeds several into the same one to check how they merge. Both use the default
 * regex mode, where only *.java names count as sources.
 */
#include "engine/kept_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace engine {
namespace {

// An event as the kernel queues it: the name padded with NULs to `len` bytes.
struct QueuedEvent {
  // Zeroed, so whatever follows the name is already NUL padding. The 32 extra bytes hold a name of
  // at most 31 characters and its NUL.
  alignas(inotify_event) char bytes[sizeof(inotify_event) + 32] = {};

  QueuedEvent(int wd, uint32_t mask, const char* name) {
    inotify_event& e = event();
    e.wd = wd;
    e.mask = mask;
    // A length of 0 marks an event on the watched object itself, which sends note_event down its
    // branch for an empty name.
    e.len = *name ? 32 : 0;
    std::strcpy(bytes + sizeof(inotify_event), name);
  }
  // The address is worked out at each call, so a copied QueuedEvent refers to its own bytes. The
  // reference is valid only while that object lives.
  inotify_event& event() { return *reinterpret_cast<inotify_event*>(bytes); }
};

// "wd: relist a b; ignored wd" with the names sorted.
std::string text_of(const Changes& changes) {
  // The ordered map fixes the order of the watches, which the unordered one in Changes leaves
  // open; without it the expected strings could not be compared.
  std::map<int, const DirChange*> dirs;
  for (const auto& [wd, change] : changes.dirs) dirs[wd] = &change;
  std::string out;
  for (const auto& [wd, change] : dirs) {
    std::vector<std::string> names(change->names.begin(), change->names.end());
    std::sort(names.begin(), names.end());
    out += std::to_string(wd) + ":";
    if (change->relist) out += " relist";
    for (const std::string& name : names) out += " " + name;
    out += "; ";
  }
  for (int wd : changes.ignored) out += "ignored " + std::to_string(wd) + "; ";
  return out;
}

TEST(KeptEvents, EachEventAsksForItsChange) {
  constexpr WatchedDir none = WatchedDir::none, root = WatchedDir::root,
                       below = WatchedDir::below_root;
  static const struct {
    const char* line;
    int wd;
    uint32_t mask;
    WatchedDir dir;
    const char* name;
    // The expected result of note_event; false asks for the index to be built anew.
    bool kept;
    const char* changes;
  } cases[] = {
      {"queue overflow", -1, IN_Q_OVERFLOW, none, "", false, ""},
      {"watch dropped by the kernel", 4, IN_IGNORED, none, "", true, "ignored 4; "},
      {"watch given up already", 5, IN_CREATE, none, "A.java", true, ""},
      {"file created", 3, IN_CREATE, below, "A.java", true, "3: relist A.java; "},
      {"other file deleted", 3, IN_DELETE, root, "notes.txt", true, "3: relist notes.txt; "},
      {"directory moved in", 3, IN_MOVED_TO | IN_ISDIR, below, "sub", true, "3: relist sub; "},
      {"file moved out", 3, IN_MOVED_FROM, below, "A.java", true, "3: relist A.java; "},
      {"file written", 3, IN_MODIFY, below, "A.java", true, "3: A.java; "},
      {"file closed after writing", 3, IN_CLOSE_WRITE, root, "A.java", true, "3: A.java; "},
      {"file's attributes", 3, IN_ATTRIB, below, "A.java", true, "3: A.java; "},
      {"other file written", 3, IN_MODIFY, below, "notes.txt", true, ""},
      {"directory's attributes", 3, IN_ATTRIB | IN_ISDIR, below, "sub", true, "3: sub; "},
      {"directory named like a file", 3, IN_CLOSE_WRITE | IN_ISDIR, below, "d.java", true, ""},
      {"subdirectory's own attributes", 3, IN_ATTRIB, below, "", true, ""},
      {"subdirectory deleted", 3, IN_DELETE_SELF, below, "", true, ""},
      {"subdirectory unmounted", 3, IN_UNMOUNT, below, "", false, ""},
      {"root's attributes", 1, IN_ATTRIB, root, "", false, ""},
      {"root deleted", 1, IN_DELETE_SELF, root, "", false, ""},
      {"root moved", 1, IN_MOVE_SELF, root, "", false, ""},
  };
  for (const auto& c : cases) {
    QueuedEvent queued(c.wd, c.mask, c.name);
    // A fresh Changes for each row keeps one case's entries out of the next one's text.
    Changes changes;
    EXPECT_EQ(note_event(queued.event(), c.dir, changes), c.kept) << c.line;
    EXPECT_EQ(text_of(changes), c.changes) << c.line;
  }
}

TEST(KeptEvents, EventsOfOneDirectoryGather) {
  Changes changes;
  for (QueuedEvent queued :
       {QueuedEvent(3, IN_MODIFY, "A.java"), QueuedEvent(3, IN_CREATE, "B.java"),
        QueuedEvent(3, IN_MODIFY, "A.java"), QueuedEvent(7, IN_ATTRIB, "C.java")}) {
    ASSERT_TRUE(note_event(queued.event(), WatchedDir::below_root, changes));
  }
  // Watch 3 keeps its relist although a plain write follows the creation, and the two writes to
  // A.java leave one name. Watch 7 saw only an attribute change, so it is not listed again.
  EXPECT_EQ(text_of(changes), "3: relist A.java B.java; 7: C.java; ");
}

}  // namespace
}  // namespace engine
