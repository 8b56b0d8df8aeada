// The picture end to end: the console's SetMode and Blt on the shown child,
// what each display shows, Stop with the children, and the same runs with
// every pool allocation of Start and of SetMode refused in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include <nlohmann/json.hpp>

#include "scenarios/scenario_files.h"
#include "sim/scanout/png_image.h"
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

// The firmware shows every other child in turn; with an output folder each
// lit display's picture of each round is written, at the size the console
// set on it, with the console's bars in it.
TEST(GopScenario, EachConsoleRoundWritesWhatEachLitDisplayShows) {
  const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / ("gop_scenario_rounds_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const json r = Report(gopsim::runScenario(ScenarioFile("default"), dir));
  ASSERT_EQ(r["console_rounds"]["rounds"].size(), 4u) << "the HDMI and DP children and the two clones";
  size_t written = 0;
  for (const json& round : r["console_rounds"]["rounds"]) {
    ASSERT_FALSE(round["displays_with_signal"].empty()) << round.dump();
    for (const json& d : round["displays_with_signal"]) {
      ASSERT_TRUE(d.contains("png")) << d.dump();
      const sim::Picture shown = sim::readPng(dir / d["png"].get<std::string>());
      if (!d["shows_drawn_picture"].get<bool>()) continue;  // a clone's other display, scaled
      EXPECT_EQ(shown.width, round["set_mode"]["width"].get<uint32_t>()) << d.dump();
      EXPECT_EQ(shown.height, round["set_mode"]["height"].get<uint32_t>()) << d.dump();
      std::set<uint32_t> colours;
      for (size_t i = 0; i + 2 < shown.rgb.size(); i += 3 * 97)
        colours.insert(uint32_t(shown.rgb[i]) << 16 | uint32_t(shown.rgb[i + 1]) << 8 | shown.rgb[i + 2]);
      EXPECT_GE(colours.size(), 8u) << d["png"];
      ++written;
    }
  }
  EXPECT_EQ(written, 4u);
  std::filesystem::remove_all(dir);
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
