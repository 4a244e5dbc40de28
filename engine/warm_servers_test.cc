// The lifetime of language servers kept between call-hierarchy queries: stopped once idle
// for their bound, and counted with the servers of running computations.
#include "engine/warm_servers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/call_graph.h"
#include "engine/call_hierarchy.h"
#include "engine/computation_gate.h"
#include "engine/language_server.h"
#include "tests/processes.h"
#include "tests/temp_tree.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using TempDir = test_support::TempTree;

const std::string FIXTURES = VORN_SOURCE_DIR "/tests/fixtures";
const LanguageServer& TYPESCRIPT = *find_language_server("typescript");

// Every process this test starts inherits the marker, so leftovers can be found in /proc.
const std::string& process_marker() {
  static const std::string marker = test_support::mark_started_processes("VORN_TEST_WARM_MARKER", "warm_servers_test");
  return marker;
}

std::size_t live_servers() {
  return test_support::processes_with_environment(process_marker()).size();
}

// Waits, generously, until no server this test started is alive; SIGKILL takes effect
// asynchronously. Stops nothing itself.
bool servers_gone() {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (live_servers() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void copy_fixture(const std::string& name, TempDir& dir) {
  std::filesystem::copy(FIXTURES + "/" + name, dir.path(),
                        std::filesystem::copy_options::recursive);
}

TEST(WarmServers, AnIdleServerIsStoppedWithoutAnotherQuery) {
  process_marker();
  TempDir dir;
  copy_fixture("ts_levels", dir);
  ServerLaunch launch;
  launch.idle = 3s;
  Result<CallGraph> graph = lsp_call_hierarchy(TYPESCRIPT, dir.path(), "step", 1, launch);
  ASSERT_TRUE(graph) << graph.error().text;
  EXPECT_EQ(warm_server_count(), 1u);
  EXPECT_TRUE(servers_gone()) << live_servers() << " servers still alive";
  EXPECT_EQ(warm_server_count(), 0u);
  stop_warm_servers();
}

TEST(WarmServers, KeptServersMakeRoomForTheServersOfRunningComputations) {
  process_marker();
  TempDir first, second;
  copy_fixture("ts_levels", first);
  copy_fixture("ts_levels", second);
  ASSERT_TRUE(lsp_call_hierarchy(TYPESCRIPT, first.path(), "step", 1));
  ASSERT_EQ(warm_server_count(), 1u);
  // Every turn at the gate but one is taken: the next computation's server is the last one
  // the bound allows, so the kept server must give way to it.
  std::vector<std::unique_ptr<GateTurn>> held;
  for (unsigned i = 1; i < concurrent_computation_limit(); ++i) {
    held.push_back(std::make_unique<GateTurn>("held-" + std::to_string(i)));
  }
  Result<CallGraph> graph =
      call_graph(second.path(), "typescript", "step", 1, CallGraphMode::call_hierarchy);
  ASSERT_TRUE(graph) << graph.error().text;
  EXPECT_EQ(warm_server_count(), 1u);
  held.clear();
  stop_warm_servers();
  EXPECT_TRUE(servers_gone());
}

}  // namespace
}  // namespace engine
