// The console's first view of the mode it set: the scanout report says what
// each display showed at the instant SetMode returned, and a frame that
// still showed the previous state is an expectation every run is held to.
#include <gtest/gtest.h>

#include "scenarios/scenario_files.h"
#include "tools/gopsim/expectations.h"

namespace scenariotest {
namespace {

TEST(FirstFrame, SetModeReturnsWithItsPlaneOnTheScreenAndAStaleFrameIsUnmet) {
  const std::filesystem::path file = ScenarioFile("modeset_hdmi");
  const nlohmann::json scenario = ReadJson(file);
  const gopsim::RunRecord run = gopsim::runScenario(file);
  nlohmann::json report = Report(run);
  const nlohmann::json first = At(report, "/scanout/displays/0/first_frame");
  EXPECT_EQ(At(report, "/scanout/displays/0/port"), 1);
  EXPECT_EQ(first.value("shows", ""), "programmed state") << first.dump();
  EXPECT_EQ(first.value("plane_on", false), true);
  EXPECT_EQ(first["plane_size"], (nlohmann::json{{"width", 1920}, {"height", 1080}}));
  EXPECT_EQ(first["surface"], At(report, "/hardware/graphics_memory_layout/framebuffer_gfx_address")) << first.dump();
  EXPECT_EQ(gopsim::UnmetExpectations(scenario, run, report), std::vector<std::string>{});

  // The same run had the enable returned before its plane latched.
  report["scanout"]["displays"][0]["first_frame"] = {{"signal", true},
                                                     {"plane_on", false},
                                                     {"shows", "previous state"},
                                                     {"awaiting_latch", {"plane 0 control"}}};
  const std::vector<std::string> unmet = gopsim::UnmetExpectations(scenario, run, report);
  ASSERT_EQ(unmet.size(), 1u);
  EXPECT_NE(unmet[0].find("first frame on port 1 after SetMode returned showed the previous state"), std::string::npos)
      << unmet[0];
}

}  // namespace
}  // namespace scenariotest
