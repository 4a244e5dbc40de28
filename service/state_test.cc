/*
 * Tests the session state at three levels: separate AdapterState objects, the request functions on
 * the process-wide instance, and the JSON that the handlers answer. Tests that need a small budget
 * or a damaged map build their own object, because damage lasts as long as the object does. Tests
 * on the shared instance leave their bindings behind, so they use ids of their own. Running out of
 * memory is produced by a replaced operator new that can be told to fail once.
 */
#include "service/state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "tests/files.h"
#include "tests/temp_tree.h"

namespace {
// When set, the next allocation of this thread fails with std::bad_alloc (then it clears).
// The replacements pair malloc with free; g++ cannot see that they are a pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
thread_local bool fail_next_allocation = false;
}  // namespace

// Replaces the allocator of the whole test program, but the flag is per thread, so other threads
// are not hit. It is cleared before the throw: the code that handles the failure can allocate
// again, and a test can tell from it whether the failure was used up.
void* operator new(std::size_t size) {
  if (fail_next_allocation) {
    fail_next_allocation = false;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would pass for a failure, so at least one byte is asked for.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The compiler may call either form of delete, so both must give the block back to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace adapter {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

using Tree = test_support::ClassTree;
using test_support::set_mtime;

// The version and request id set here appear in the exact JSON texts that later tests expect.
RequestEnvelope request_with(std::optional<std::string> session_id, std::string trace_id) {
  RequestEnvelope request;
  request.version = "v0";
  request.request_id = "r1";
  request.trace_id = std::move(trace_id);
  request.session_id = std::move(session_id);
  return request;
}

// Trimming goes by Unicode white space and touches only the ends: "s 1" keeps its inner space. The
// trace id is not trimmed, as " t1 " shows.
TEST(State, ContextKeyIsTrimmedSessionElseTrace) {
  static const struct {
    std::optional<std::string> session_id;
    const char* trace_id;
    const char* expected;
  } cases[] = {
      {"s1", "t1", "s1"},
      {"  s1\t\n", "t1", "s1"},
      {"\xE3\x80\x80s 1\xC2\xA0", "t1", "s 1"},  // ideographic space, no-break space
      {"", "t1", "t1"},
      {" \t\r\n", "t1", "t1"},
      {"\xE2\x80\xA8", "t1", "t1"},  // line separator
      {std::nullopt, "t1", "t1"},
      {std::nullopt, " t1 ", " t1 "},
      {std::nullopt, "", ""},
      {"\xE2\x80\x8Bs", "t1", "\xE2\x80\x8Bs"},  // zero width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_key(request_with(c.session_id, c.trace_id)), c.expected)
        << c.session_id.value_or("<none>") << " / " << c.trace_id;
  }
}

TEST(State, BindingsBelongToContextKeys) {
  AdapterState state;
  EXPECT_EQ(state.any_project(), std::nullopt);
  state.bind("a", "/one");
  state.bind("b", "/two");
  state.bind("a", "/three");
  // Binding "a" again replaced its root and made it the most recently used, ahead of "b".
  EXPECT_EQ(state.any_project(), "/three");
  EXPECT_EQ(state.project_for("a"), "/three");
  EXPECT_EQ(state.project_for("b"), "/two");
  EXPECT_EQ(state.project_for("c"), std::nullopt);
  EXPECT_EQ(state.any_project(), "/two");  // the binding read last
}

TEST(State, BindingsBeyondTheBudgetDropTheLeastRecentlyUsedContext) {
  // Room for three bindings at the least charge each, not four.
  AdapterState state(WARMUP_SNAPSHOT_BYTES, 3 * SESSION_BINDING_MIN_BYTES);
  // Key and root are at most 7 bytes here, 199 with the bookkeeping, so each binding is charged
  // the minimum of 1024. A fourth would bring the sum to 4096 against a budget of 3072.
  state.bind("a", "/one");
  state.bind("b", "/two");
  state.bind("c", "/three");
  EXPECT_EQ(state.project_for("a"), "/one");  // now more recently used than b
  state.bind("d", "/four");                   // drops b
  EXPECT_EQ(state.project_for("b"), std::nullopt);
  EXPECT_EQ(state.project_for("a"), "/one");
  EXPECT_EQ(state.project_for("c"), "/three");
  EXPECT_EQ(state.project_for("d"), "/four");
  // A binding that takes more than the rest drops as many as it needs.
  state.bind("e", std::string(2 * SESSION_BINDING_MIN_BYTES, 'r'));
  // "e" is charged 192 + 1 + 2048 = 2241 bytes. That leaves 831 of the 3072, less than one minimum
  // charge, so all three older bindings have to go.
  EXPECT_EQ(state.project_for("a"), std::nullopt);
  EXPECT_EQ(state.project_for("c"), std::nullopt);
  EXPECT_EQ(state.project_for("d"), std::nullopt);
  EXPECT_EQ(state.project_for("e"), std::string(2 * SESSION_BINDING_MIN_BYTES, 'r'));
}

TEST(State, ListedRootIsTheMostRecentOneShortEnoughToList) {
  AdapterState state;
  // Exactly at the limit, so still listed; one byte more is not.
  std::string longest_listed(LISTED_ROOT_MAX_BYTES, 'x');
  state.bind("a", "/one");
  state.bind("b", longest_listed);
  EXPECT_EQ(state.any_project(), longest_listed);
  state.bind("c", longest_listed + "x");
  // "c" is the newest binding but too long, so the next most recent one, "b", is listed.
  EXPECT_EQ(state.any_project(), longest_listed);
  // Reading "a" makes it the most recently used, which changes the listed root without a new
  // binding.
  EXPECT_EQ(state.project_for("a"), "/one");
  EXPECT_EQ(state.any_project(), "/one");
  EXPECT_EQ(state.project_for("c"), longest_listed + "x");  // bound, only not listed
}

TEST(State, DamagedSessionMapReadsEmptyAndIgnoresBindings) {
  AdapterState state;
  state.bind("a", "/one");
  // Texts as short as "b" and "/two" normally fit inside the string object, so the allocation that
  // fails is the map's own. A long text would allocate here in the test, outside the code that
  // catches the failure.
  fail_next_allocation = true;
  state.bind("b", "/two");  // the insertion fails while the lock is held
  ASSERT_FALSE(fail_next_allocation) << "the binding allocated nothing";
  // The binding made before the damage is no longer readable either.
  EXPECT_EQ(state.project_for("a"), std::nullopt);
  EXPECT_EQ(state.project_for("b"), std::nullopt);
  state.bind("c", "/three");
  EXPECT_EQ(state.project_for("c"), std::nullopt);
  EXPECT_EQ(state.any_project(), std::nullopt);
}

TEST(State, DamagedSnapshotStoreFailsEveryLaterStore) {
  AdapterState state;
  ASSERT_TRUE(state.store_snapshot("r", {{"a", 1}}));
  // Built before the failure is armed and then moved in, so that the failure strikes inside
  // store_snapshot and not while its argument is built.
  Snapshot retimed{{"a", 2}};
  fail_next_allocation = true;
  auto failed = state.store_snapshot("r", std::move(retimed));
  ASSERT_FALSE(fail_next_allocation) << "the comparison allocated nothing";
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "warmup snapshot lock poisoned");
  // "s" was never stored and fails as well: the damage belongs to the whole store, not to one
  // root.
  for (const char* root : {"r", "s"}) {
    auto later = state.store_snapshot(root, {{"a", 3}});
    ASSERT_FALSE(later) << root;
    EXPECT_EQ(later.error().text, "warmup snapshot lock poisoned") << root;
  }
  EXPECT_EQ(state.project_for("x"), std::nullopt);  // the session map is not affected
  state.bind("x", "/x");
  EXPECT_EQ(state.project_for("x"), "/x");
}

TEST(State, SessionSharesAcrossTracesAndTracesAreSessions) {
  // " shared " is trimmed to "shared", so the second request finds the binding although its trace
  // differs.
  bind_active_project(request_with(" shared ", "trace-a"), "/shared-root");
  EXPECT_EQ(active_project_for(request_with("shared", "trace-b")), "/shared-root");
  bind_active_project(request_with(std::nullopt, "state-trace-1"), "/t1");
  EXPECT_EQ(active_project_for(request_with(std::nullopt, "state-trace-1")), "/t1");
  EXPECT_EQ(active_project_for(request_with(std::nullopt, "state-trace-2")), std::nullopt);
  // A blank session falls back to the trace id and so reaches the binding made without a session.
  EXPECT_EQ(active_project_for(request_with("  ", "state-trace-1")), "/t1");
}

TEST(State, StoreSnapshotReportsNewRetimedAndGonePaths) {
  AdapterState state;
  auto first = state.store_snapshot("r", {{"c", 1}, {"a", 1}, {"b", 1}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Paths{"a", "b", "c"}));
  auto same = state.store_snapshot("r", {{"a", 1}, {"b", 1}, {"c", 1}});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, Paths{});
  // Compared with the second snapshot, a is unchanged, b is gone, c is retimed and d is new.
  auto later = state.store_snapshot("r", {{"a", 1}, {"c", 2}, {"d", 1}});
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, (Paths{"b", "c", "d"}));
  // Roots are told apart by their text, so "r/" has no earlier snapshot and all its paths are
  // reported.
  auto other_root = state.store_snapshot("r/", {{"a", 1}});
  ASSERT_TRUE(other_root);
  EXPECT_EQ(*other_root, Paths{"a"});
}

TEST(State, SnapshotsBeyondTheBudgetDropTheLeastRecentlyUsedRoot) {
  Snapshot files = {{"a", 1}, {"b", 1}};
  // Room for two snapshots of this size, not three.
  AdapterState state(2 * snapshot_bytes("r1", files) + snapshot_bytes("r1", files) / 2);
  // The root names are equally long and the files the same, so all the snapshots are charged alike
  // and a budget of two and a half holds two.
  ASSERT_TRUE(state.store_snapshot("r1", files));
  ASSERT_TRUE(state.store_snapshot("r2", files));
  ASSERT_TRUE(state.store_snapshot("r1", files));  // r1 is now the more recently used
  ASSERT_TRUE(state.store_snapshot("r3", files));  // drops r2
  // r1 has to be checked before r2. Storing r2 again drops the least recently used root, which
  // would be r1 if it had not just been stored.
  auto r1 = state.store_snapshot("r1", files);
  auto r2 = state.store_snapshot("r2", files);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(*r1, Paths{});
  EXPECT_EQ(*r2, (Paths{"a", "b"}));  // a first warmup again
}

TEST(State, SnapshotBytesCountKeysAndPaths) {
  std::string long_path(100, 'p');
  EXPECT_GT(snapshot_bytes("root", {{"a", 1}}), snapshot_bytes("root", {}));
  // The long path needs a block of its own, 101 bytes with the terminating zero, while "a" costs
  // no more than its node.
  EXPECT_GE(snapshot_bytes("root", {{long_path, 1}}), snapshot_bytes("root", {{"a", 1}}) + 100);
  // The root's length is charged twice, so 50 bytes add 100.
  EXPECT_EQ(snapshot_bytes(std::string(50, 'r'), {}), snapshot_bytes("", {}) + 100);
}

TEST(State, StoreSnapshotSortsBytewise) {
  AdapterState state;
  auto changed =
      state.store_snapshot("r", {{"b", 1}, {"\xC3\xA9", 1}, {"B", 1}, {"a/b", 1}, {"a.b", 1}});
  ASSERT_TRUE(changed);
  // Upper case sorts before lower case, "." (0x2E) before "/" (0x2F), and the byte 0xC3 after all
  // ASCII, since bytes compare as unsigned.
  EXPECT_EQ(*changed, (Paths{"B", "a.b", "a/b", "b", "\xC3\xA9"}));
}

TEST(State, WarmupChangeSequence) {
  Tree tree;
  tree.write("src/b/B.java");
  tree.write("A.java");
  tree.write("src/C.java");
  tree.write("notes.txt");
  auto first = run_warmup(tree.path());
  ASSERT_TRUE(first) << first.error().text;
  // notes.txt is missing because only Java files are recorded. "src/C.java" comes before
  // "src/b/B.java" because "C" is the smaller byte.
  EXPECT_EQ(*first,
            (Paths{tree.join("A.java"), tree.join("src/C.java"), tree.join("src/b/B.java")}));

  auto second = run_warmup(tree.path());
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, Paths{});

  struct stat st;
  ASSERT_EQ(::stat(tree.join("src/C.java").c_str(), &st), 0);
  // Moving the time by whole seconds makes the change visible however coarse the file system's
  // clock is.
  set_mtime(tree.join("src/C.java"), st.st_mtim.tv_sec + 5);
  fs::remove(tree.join("A.java"));
  auto third = run_warmup(tree.path());
  ASSERT_TRUE(third) << third.error().text;
  // The removed file is reported along with the retimed one; B.java is unchanged and left out.
  EXPECT_EQ(*third, (Paths{tree.join("A.java"), tree.join("src/C.java")}));
}

TEST(State, WarmupOfAMissingRootIsEmpty) {
  Tree tree;
  // The root cannot be examined, so an empty snapshot is stored and the warmup succeeds without
  // walking anything.
  auto changed = run_warmup(tree.join("missing"));
  ASSERT_TRUE(changed) << changed.error().text;
  EXPECT_EQ(*changed, Paths{});
}

TEST(State, WarmupOfAPlainFileFailsToListIt) {
  Tree tree;
  std::string file = tree.write("A.java");
  // Unlike a missing root, a plain file can be examined, so the walk starts and its failure to
  // list the file is passed on.
  auto changed = run_warmup(file);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, "read_dir failed for " + file + ": Not a directory");
}

TEST(State, PreconditionErrorDetails) {
  RequestEnvelope request = request_with(std::nullopt, "t1");
  // The keys of "details" are written in sorted order, so "example" comes before "next_action"
  // although it is set after it.
  EXPECT_EQ(
      encode_envelope(warmup_required_error(request, "symbol.resolve")),
      R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
      R"("error":{"code":"COMMON_PRECONDITION_REQUIRED","message":"method requires warmup before use",)"
      R"("retryable":false,"node":"Adapter","details":{"action":"symbol.resolve","example":)"
      R"({"action":"system.warmup","payload":{"project_root":"<project-root>"}},)"
      R"("next_action":"system.warmup"}},"fallback_used":false,"cost":{"duration_ms":0}})");
  EXPECT_EQ(
      encode_envelope(project_required_error(request, "graph.calls")),
      R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
      R"("error":{"code":"COMMON_PRECONDITION_REQUIRED","message":"method requires active project context",)"
      R"("retryable":false,"node":"Adapter","details":{"action":"graph.calls","example":)"
      R"({"action":"project.activate","payload":{"project_root":"<project-root>"}},)"
      R"("next_action":"project.activate"}},"fallback_used":false,"cost":{"duration_ms":0}})");
}

TEST(State, ActivationWithoutRootIsABadRequest) {
  // No keys, values of the wrong type, an array and a bare string all count as naming no root.
  static const char* const payloads[] = {"{}", R"({"path":1,"project_root":null})", "[]", R"("x")"};
  for (const char* payload : payloads) {
    RequestEnvelope request = request_with("state-no-root", "t1");
    request.payload = json::RawValue{payload};
    EXPECT_EQ(
        encode_envelope(handle_project_activate(request, "")),
        R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
        R"("error":{"code":"COMMON_BAD_REQUEST","message":"project.activate requires explicit project_root/path",)"
        R"("retryable":false,"node":"Adapter","details":{"example":{"action":"project.activate",)"
        R"("payload":{"project_root":"<project-root>"}},"required":["project_root|path"]}},)"
        R"("fallback_used":false,"cost":{"duration_ms":0}})")
        << payload;
    // The handler returns before it walks anything or sets the process-wide warmed-up flag.
    EXPECT_EQ(
        encode_envelope(handle_system_warmup(request, "")),
        R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"error","data":null,)"
        R"("error":{"code":"COMMON_BAD_REQUEST","message":"system.warmup requires explicit project_root/path",)"
        R"("retryable":false,"node":"Adapter","details":{"example":{"action":"system.warmup",)"
        R"("payload":{"project_root":"<project-root>"}},"required":["project_root|path"]}},)"
        R"("fallback_used":false,"cost":{"duration_ms":0}})")
        << payload;
  }
  // Neither handler bound anything for this session in any of the rounds.
  EXPECT_EQ(active_project_for(request_with("state-no-root", "t1")), std::nullopt);
}

TEST(State, ActivationBindsPathOverProjectRoot) {
  RequestEnvelope request = request_with(" state-activate ", "t1");
  // With both keys present, `path` is the one that is bound and echoed in the answer.
  request.payload = json::RawValue{R"({"path":"","project_root":"/b"})"};
  EXPECT_EQ(encode_envelope(handle_project_activate(request, "")),
            R"({"version":"v0","request_id":"r1","trace_id":"t1","status":"ok","data":)"
            R"({"active_project":"","context_key":"state-activate","status":"ok"},"error":null,)"
            R"("fallback_used":false,"cost":{"duration_ms":1}})");
  // The trimmed session id alone finds the binding; the trace id plays no part.
  EXPECT_EQ(active_project_for(request_with("state-activate", "other")), "");
}

}  // namespace
}  // namespace adapter
