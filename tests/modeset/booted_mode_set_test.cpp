// Mode sets as firmware causes them, judged by the simulated hardware: the
// core clock a board that lets it follow the displays settles on, the pipes
// a tiled display's halves run on, and the switch-off of a lit display
// when the shown child is disconnected (its mode set of 0 x 0) while the
// controller stays bound and the display core powered. Afterwards the
// display shows no signal, every block its enable turned on is off again
// (port buffer, port PLL, port power, for the eDP panel its backlight PWM and
// its supply), and the active output record is empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "sim/display/backlight_pwm_model.h"
#include "sim/display/core_clock_model.h"
#include "sim/display/display_core_models.h"
#include "sim/display/panel_power_model.h"
#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/engine_map.h"
#include "sim/scanout/scanout.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/booted_machine.h"

namespace modesettest {
namespace {

EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

class BootedModeSetTest : public support::BootedMachineTest {
 protected:
  sim::DisplaySignal signalOf(int port) {
    for (const sim::DisplaySignal& s : sim::scanOut(machine(), controller()))
      if (s.port == port) return s;
    ADD_FAILURE() << "no display on port " << port;
    return {};
  }
  sim::DisplayEngineModel& engine() { return controller().engine(); }
};

TEST_F(BootedModeSetTest, DisconnectingTheShownChildTurnsEveryBlockOfItsDisplayOff) {
  struct Case {
    const char* scenario;
    uint32_t port;
    bool panel;
  } cases[] = {{"default", 0, true}, {"modeset_dp", 1, false}, {"modeset_hdmi", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    boot(c.scenario);
    EFI_HANDLE child = nullptr;
    ASSERT_NE(locate<EFI_GRAPHICS_OUTPUT_PROTOCOL>(kGopGuid, &child), nullptr);
    auto* pwm = machine().model<sim::BacklightPwmModel>("backlight_pwm");
    auto* pps = machine().model<sim::PanelPowerModel>("panel_power");
    ASSERT_TRUE(signalOf(int(c.port)).signal) << signalOf(int(c.port)).reason;
    ASSERT_TRUE(engine().portClockRunning(c.port));
    if (c.panel) {
      ASSERT_TRUE(pwm->enabled(0));
      ASSERT_EQ(pps->phase(0), sim::PanelPowerModel::Phase::Powered);
    }

    ASSERT_EQ(firmware().disconnectController(controllerHandle(), imageHandle(), child), EFI_SUCCESS);
    EXPECT_FALSE(signalOf(int(c.port)).signal);
    const sim::DisplayEngineModel::PortSignal sent = engine().portSignal(c.port);
    EXPECT_FALSE(sent.on) << "the port buffer still drives the lanes";
    EXPECT_FALSE(engine().portClockRunning(c.port)) << "the port PLL still runs";
    EXPECT_FALSE(engine().portPowered(c.port)) << "the port is still powered";
    if (c.panel) {
      EXPECT_FALSE(pwm->enabled(0)) << "the backlight PWM still runs";
      EXPECT_NE(pps->phase(0), sim::PanelPowerModel::Phase::Powered) << "the panel is still powered";
    }
    EXPECT_EQ(rig().reg(sim::engine::kActiveOutputs), 0u) << "the active output record still names the display";
    EXPECT_TRUE(engine().faults().empty()) << engine().faults().front();
    shutdown();
  }
}

// On a board whose feature block lets the core clock follow the internal
// panel, the mode set lowers the boot clock (652.8 MHz) to the least that
// carries the panel's 154 MHz; without the flag the boot clock stays.
TEST_F(BootedModeSetTest, TheCoreClockFollowsThePanelWhereTheBoardAllowsIt) {
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "feature flag set" : "feature flag clear");
    const std::filesystem::path board = std::filesystem::temp_directory_path() / ("board_feature_flag_" + std::to_string(::getpid()) + ".json");
    nlohmann::json table = nlohmann::json::parse(std::ifstream(support::ScenarioDirectory() / "boards/default.json"));
    table["features"]["feature_flag"] = follow;
    std::ofstream(board) << table.dump();
    boot("default", [&](nlohmann::json& scenario) { scenario["rom"]["board"] = board.string(); });
    std::filesystem::remove(board);
    ASSERT_TRUE(signalOf(0).signal) << signalOf(0).reason;
    const uint64_t coreKHz = machine().model<sim::CoreClockModel>(sim::kCoreClockName)->frequencyKHz();
    if (follow) {
      EXPECT_LT(coreKHz, 652800u);
      EXPECT_GE(coreKHz, 154000u);
    } else {
      EXPECT_EQ(coreKHz, 652800u);
    }
    shutdown();
  }
}

// The hidden half of a tiled monitor runs on pipe 0 and the half that drives
// it on pipe 1, whichever port the monitor's first tile is on.
TEST_F(BootedModeSetTest, TiledHalvesRunOnPipesZeroAndOne) {
  for (const char* scenario : {"detection_tiled_left_first", "detection_tiled_right_first"}) {
    SCOPED_TRACE(scenario);
    boot(scenario);
    const DisplayOutput* driving = gDriver.modeset.ActiveOutputs[0];
    ASSERT_NE(driving, nullptr);
    ASSERT_NE(driving->TilePartner, nullptr);
    const sim::DisplaySignal hidden = signalOf(int(driving->TilePartner->PortNumber));
    const sim::DisplaySignal shown = signalOf(int(driving->PortNumber));
    ASSERT_TRUE(hidden.signal && shown.signal) << hidden.reason << shown.reason;
    EXPECT_EQ(hidden.pipe, 0u);
    EXPECT_EQ(shown.pipe, 1u);
    shutdown();
  }
}

}  // namespace
}  // namespace modesettest
