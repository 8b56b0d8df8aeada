// The switch-off of a lit display, as firmware causes it: the shown child
// is disconnected (its mode set of 0 x 0) while the controller stays bound
// and the display core powered. Afterwards the display shows no signal and
// every block its enable turned on is off again: port buffer, port PLL, port
// power, and for the eDP panel its backlight PWM and its supply.
#include <gtest/gtest.h>

#include "sim/display/backlight_pwm_model.h"
#include "sim/display/panel_power_model.h"
#include "sim/scanout/display_engine_model.h"
#include "sim/scanout/scanout.h"
#include "support/booted_machine.h"

namespace modesettest {
namespace {

EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

class SwitchOffTest : public support::BootedMachineTest {
 protected:
  sim::DisplaySignal signalOf(int port) {
    for (const sim::DisplaySignal& s : sim::scanOut(machine(), controller()))
      if (s.port == port) return s;
    ADD_FAILURE() << "no display on port " << port;
    return {};
  }
  sim::DisplayEngineModel& engine() { return controller().engine(); }
};

TEST_F(SwitchOffTest, DisconnectingTheShownChildTurnsEveryBlockOfItsDisplayOff) {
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
    EXPECT_TRUE(engine().faults().empty()) << engine().faults().front();
    shutdown();
  }
}

}  // namespace
}  // namespace modesettest
