/*
 * Holds the method registry and the capability listing to what clients see: the rows, their order
 * and the exact compact JSON. The rows are read straight from method_registry(), while the JSON
 * checks build the dynamic listing and write it out. The last test compares that result with the
 * directly written text, so a change made to one of the two builders alone fails here.
 */
#include "service/registry.h"

#include <gtest/gtest.h>

#include "json/json_writer.h"

namespace adapter {
namespace {

TEST(Registry, TenRowsInFixedOrder) {
  static const char* const actions[] = {
      "system.health", "project.activate",     "system.warmup",  "repo.map",
      "symbol.lookup", "symbol.lookup.static", "symbol.resolve", "symbol.lookup.fuzzy",
      "patch.apply",   "graph.calls"};
  auto rows = method_registry();
  // Fatal, because the loop would read past the ten expected names if the registry had grown.
  ASSERT_EQ(rows.size(), 10u);
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].action, actions[i]) << i;
    EXPECT_TRUE(rows[i].available) << actions[i];
    // The precondition flags go together: the symbol actions and graph.calls need both.
    EXPECT_EQ(rows[i].requires_warmup, rows[i].requires_project_activation) << actions[i];
  }
}

TEST(Registry, RepoMapRowOnTheWire) {
  json::Value listing = capability_listing(std::nullopt);
  // The index is the row's place in the fixed order. The keys come out sorted, not in MethodSpec's
  // member order, and the blocking flag stays off the wire.
  EXPECT_EQ(json::write_compact(listing["methods"][3]),
            R"({"action":"repo.map","available":true,"category":"context",)"
            R"("description":"repository skeleton map","requires_project_activation":false,)"
            R"("requires_warmup":false})");
  EXPECT_EQ(json::write_compact(listing["methods"][8]),
            R"({"action":"patch.apply","available":true,"category":"edit",)"
            R"("description":"apply search/replace patch","requires_project_activation":false,)"
            R"("requires_warmup":false})");
  EXPECT_EQ(json::write_compact(listing["methods"][9]),
            R"({"action":"graph.calls","available":true,"category":"graph",)"
            R"("description":"call graph query","requires_project_activation":true,)"
            R"("requires_warmup":true})");
}

TEST(Registry, ListingMembersSummaryAndKeyOrder) {
  json::Value listing = capability_listing(std::nullopt);
  std::string text = json::write_compact(listing);
  EXPECT_EQ(text.rfind(R"({"active_project":null,"methods":[{"action":"system.health",)", 0), 0u)
      << text;
  // Starts at the bracket that closes "methods". The five rows counted twice are the four symbol
  // actions and graph.calls. "warmed_up" is false only while no test of the same process has run a
  // warmup through the handler.
  std::string tail = text.substr(text.find(R"(],"protocol_version")"));
  EXPECT_EQ(tail,
            R"(],"protocol_version":"v0","service":"quorvelin-vorn-adapter","status":"ok",)"
            R"("summary":{"requires_project_activation_methods":5,"requires_warmup_methods":5,)"
            R"("total_methods":10},"warmed_up":false})");
}

TEST(Registry, ActiveProjectIsReportedAsGiven) {
  json::Value listing = capability_listing(std::string("/tmp/proj ü"));
  EXPECT_EQ(json::write_compact(listing["active_project"]), "\"/tmp/proj ü\"");
}

TEST(Registry, ListingTextIsTheListingWritten) {
  // The second text has quotes and a newline, which the direct writer must escape just as the JSON
  // writer does.
  for (const auto& project : {std::optional<std::string>(), std::optional<std::string>("/p \"q\"\n"),
                              std::optional<std::string>("")}) {
    EXPECT_EQ(capability_listing_text(project), json::write_compact(capability_listing(project)))
        << project.value_or("(none)");
  }
}

}  // namespace
}  // namespace adapter
