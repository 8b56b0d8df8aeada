// The picture end to end: the console's SetMode and Blt on the shown child,
// what each display shows, Stop with the children, and the same runs with
// every pool allocation of Start and of SetMode refused in turn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scenarios/scenario_files.h"
#include "tools/gopsim/run.h"

namespace scenariotest {
namespace {

using nlohmann::json;

void ExpectDisplaysDark(const json& r) {
  for (const json& d : r["scanout_after_stop"]["displays"]) EXPECT_FALSE(d["signal"].get<bool>()) << d.dump();
}

void ExpectNothingLeft(const gopsim::RunRecord& run) {
  EXPECT_EQ(run.pool.liveBlocks, 0u);
  EXPECT_TRUE(run.leaks.empty());
  EXPECT_TRUE(run.diagnostics.empty()) << run.diagnostics.front();
  EXPECT_EQ(run.disconnect, EFI_SUCCESS);
  EXPECT_EQ(run.unload, EFI_SUCCESS);
}

TEST(GopScenario, TheShownDisplayShowsWhatTheConsoleDrewAndStopDarkensIt) {
  const gopsim::RunRecord run = gopsim::runScenario(ScenarioFile("modeset_hdmi"));
  const json r = Report(run);
  EXPECT_EQ(r["console"]["set_mode"]["status"], "EFI_SUCCESS");
  for (const json& b : r["console"]["blts"]) EXPECT_EQ(b["status"], "EFI_SUCCESS") << b.dump();
  ASSERT_EQ(r["console"]["displays"].size(), 1u);
  EXPECT_TRUE(r["console"]["displays"][0]["shows_drawn_picture"].get<bool>());
  ExpectDisplaysDark(r);
  ExpectNothingLeft(run);
}

// SetMode to a mode below the native one reprograms plane, pipe source and
// scaler; the display keeps its native timing and shows the smaller picture
// scaled up.
TEST(GopScenario, SetModeToANonNativeModeScalesTheSmallerPicture) {
  gopsim::RunOptions options;
  options.consoleMode = 1;
  const json r = Report(gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options));
  EXPECT_EQ(r["console"]["set_mode"]["status"], "EFI_SUCCESS");
  EXPECT_EQ(r["console"]["set_mode"]["width"], 640);
  EXPECT_EQ(r["console"]["active_child"]["current"]["width"], 640);
  const json& shown = r["scanout"]["displays"][0];
  ASSERT_TRUE(shown["signal"].get<bool>()) << shown.dump();
  EXPECT_TRUE(shown["scaled"].get<bool>());
  EXPECT_EQ(shown["timing"]["h_active"], 1920) << "the monitor keeps its native timing";
  EXPECT_FALSE(r["console"]["displays"][0]["shows_drawn_picture"].get<bool>()) << "the picture is scaled up";
}

// A refused allocation anywhere in Start or SetMode may cost the picture but
// never a pool block, a bad free or a display left lit after Stop.
TEST(GopScenario, EveryRefusedAllocationOfStartAndSetModeLeavesNothingBehind) {
  // The console sets 640 x 480, a real mode set (the native mode is current
  // after Start).
  gopsim::RunOptions scaled;
  scaled.consoleMode = 1;
  const gopsim::RunRecord clean = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, scaled);
  ASSERT_GT(clean.connectAllocations, 0u);
  ASSERT_GT(clean.setModeAllocations, 0u);
  for (uint64_t n = 1; n <= clean.connectAllocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of Start refused");
    gopsim::RunOptions options;
    options.failConnectAllocation = n;
    const gopsim::RunRecord run = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options);
    EXPECT_EQ(run.refusedAllocations, 1u);
    ExpectNothingLeft(run);
    ExpectDisplaysDark(Report(run));
  }
  for (uint64_t n = 1; n <= clean.setModeAllocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of SetMode refused");
    gopsim::RunOptions options = scaled;
    options.failSetModeAllocation = n;
    const gopsim::RunRecord run = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options);
    EXPECT_EQ(run.refusedAllocations, 1u);
    ExpectNothingLeft(run);
    ExpectDisplaysDark(Report(run));
  }
}

}  // namespace
}  // namespace scenariotest
