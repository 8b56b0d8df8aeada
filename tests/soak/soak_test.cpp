// The hot-plug soak: the random plug, unplug and replace events it makes of
// a seed, and the soak itself on the default board with real EDIDs, judged
// by the checks the firmware makes after every tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "support/real_edids.h"
#include "tools/gopsim/soak.h"

namespace {

using json = nlohmann::json;

gopsim::SoakOptions Options(uint64_t seconds, uint64_t seed) {
  gopsim::SoakOptions o;
  o.seconds = seconds;
  o.seed = seed;
  o.scenarios = std::filesystem::path(GOP_SOURCE_DIR) / "scenarios";
  return o;
}

// The soak's virtual seconds: GOP_SOAK_SECONDS overrides the default.
uint64_t SoakSeconds(uint64_t fallback) {
  const char* env = std::getenv("GOP_SOAK_SECONDS");
  return env != nullptr && *env != 0 ? std::strtoull(env, nullptr, 10) : fallback;
}

TEST(SoakScenario, TheSeedFixesEventsThatReachEveryConnectorWithEveryActionAndKeepApart) {
  const json doc = gopsim::soakScenario(Options(2000, 7));
  EXPECT_EQ(doc, gopsim::soakScenario(Options(2000, 7)));
  EXPECT_NE(doc["ports"]["events"], gopsim::soakScenario(Options(2000, 8))["ports"]["events"]);
  EXPECT_EQ(doc["events"], json::parse(R"([{"advance_us": 2000000000}])"));

  std::map<int, std::set<std::string>> actions;
  std::map<int, bool> present = {{0, true}, {1, true}, {2, true}};
  uint64_t free_from = 0;
  for (const json& e : doc["ports"]["events"]) {
    const int port = e["port"];
    const std::string action = e["action"];
    const uint64_t at = e["at_us"];
    EXPECT_GT(at, free_from) << "an event inside the previous replace's gap";
    EXPECT_LT(at, 2000000000u);
    free_from = at + e.value("gap_us", uint64_t(0));
    actions[port].insert(action);
    // Each action fits what the connector has then.
    EXPECT_EQ(action == "plug", !present[port]) << action << " at " << at;
    present[port] = action != "unplug";
  }
  EXPECT_FALSE(actions.count(0));  // the built-in panel stays
  EXPECT_EQ(actions[1], (std::set<std::string>{"plug", "unplug", "replace"}));
  EXPECT_EQ(actions[2], (std::set<std::string>{"plug", "unplug", "replace"}));
}

// The full soak: every tick's checks, and nothing left after unload. Its
// figures go to the test's output.
TEST(Soak, RandomPlugsUnplugsAndReplacesOnTheDefaultBoardFindNothing) {
  REQUIRE_REAL_EDIDS();
  const uint64_t seconds = SoakSeconds(10000);
  const gopsim::SoakResult r = gopsim::runSoak(Options(seconds, 1));
  std::cout << gopsim::soakSummary(r);
  RecordProperty("events", std::to_string(r.events));
  RecordProperty("ticks", std::to_string(r.notifications));
  RecordProperty("wall_seconds", std::to_string(r.wallSeconds));

  EXPECT_EQ(r.run.connect, EFI_SUCCESS);
  // A tick each second, less those a long tick ran into.
  EXPECT_GE(r.notifications, seconds * 9 / 10);
  EXPECT_LE(r.notifications, seconds);
  EXPECT_GT(r.replaces, seconds / 100);
  EXPECT_GT(r.changedTicks, r.events / 2);
  EXPECT_EQ(r.checks["findings"], 0) << r.checks["first_findings"].dump(1);
  EXPECT_EQ(r.checks["max_gop_handles"], 1);
  EXPECT_GT(r.checks["pictures_checked"], r.events / 2);
  EXPECT_TRUE(r.run.leaks.empty());
  EXPECT_EQ(r.run.pool.liveBlocks, 0u);
  EXPECT_TRUE(r.run.diagnostics.empty()) << r.run.diagnostics.front();
  EXPECT_TRUE(r.clean);
}

}  // namespace
