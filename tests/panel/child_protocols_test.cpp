// The panel protocols on the shown child as firmware finds them after
// ConnectController on the default machine (its eDP panel is the shown
// display): SetBrightness moves the backlight PWM's duty cycle the panel
// sees, and the self-test switch reaches the panel's DPCD, or is refused
// without a write when the panel cannot run its self-test over AUX.
#include <gtest/gtest.h>

#include "panel/panel_rig.h"
#include "sim/sinks/display.h"
#include "support/booted_machine.h"
#include "uefi/driver_guids.h"

namespace paneltest {
namespace {

using nlohmann::json;

EFI_GUID kBrightnessGuid = PANEL_BRIGHTNESS_PROTOCOL_GUID;
EFI_GUID kDpcdAccessGuid = PANEL_DPCD_ACCESS_PROTOCOL_GUID;

// The panel's DPCD in its own terms.
constexpr uint32_t kSimEdpGeneralCap1 = 0x701;  // bit 4: self-test enabled over AUX
constexpr uint32_t kSimEdpConfigurationSet = 0x10A;  // bit 7: self-test on
constexpr uint8_t kSimSelfTestCapable = 0x10, kSimSelfTestOn = 0x80;
constexpr uint8_t kPanelAuxChannel = 0x40;

class ShownPanelTest : public support::BootedMachineTest {
 protected:
  // The default machine; `panelDpcd` adds bytes to the eDP panel's DPCD.
  void bootDefault(const json& panelDpcd = json::object()) {
    boot("default", [&](json& scenario) {
      json& panel = scenario["ports"]["attach"][0]["display"];
      ASSERT_EQ(panel["kind"], "edp");
      for (const auto& [address, value] : panelDpcd.items()) panel["dp"]["dpcd"][address] = value;
    });
  }

  sim::BacklightPwmModel& pwm() { return *machine().model<sim::BacklightPwmModel>("backlight_pwm"); }
  sim::DpSink& panelSink() { return *controller().displays().find(0)->display->dpSink(); }
  size_t auxWritesTo(uint32_t address) { return NativeAuxWritesTo(controller(), kPanelAuxChannel, address); }
};

TEST_F(ShownPanelTest, SetBrightnessMovesTheBacklightDutyCycle) {
  bootDefault();
  PANEL_BRIGHTNESS_PROTOCOL* b = locate<PANEL_BRIGHTNESS_PROTOCOL>(kBrightnessGuid);
  ASSERT_NE(b, nullptr);
  UINT32 max = 0, level = 0;
  ASSERT_EQ(b->GetMaxBrightness(b, &max), EFI_SUCCESS);
  ASSERT_GT(max, 20u);
  ASSERT_TRUE(pwm().enabled(0)) << "the panel is lit, its backlight on";

  struct Case {
    const char* name;
    UINT32 level;
    EFI_STATUS status;
    double share;  // of each period the backlight input is high afterwards
  } cases[] = {
      {"half", max / 2, EFI_SUCCESS, double(max / 2) / max},
      {"full", max, EFI_SUCCESS, 1.0},
      {"one above the maximum: refused, unchanged", max + 1, EFI_INVALID_PARAMETER, 1.0},
      {"a quarter", max / 4, EFI_SUCCESS, double(max / 4) / max},
      {"below the minimum: raised to it", 0, EFI_UNSUPPORTED, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(b->SetBrightness(b, c.level), c.status);
    ASSERT_EQ(b->GetBrightness(b, &level), EFI_SUCCESS);
    const double expected = c.share >= 0 ? c.share : double(level) / max;
    if (c.share < 0) {
      EXPECT_GT(level, 0u) << "the minimum is stored";
    } else {
      EXPECT_EQ(level, c.status == EFI_INVALID_PARAMETER ? max : c.level);
    }
    EXPECT_NEAR(pwm().lineHigh(0), expected, 0.01);
    EXPECT_TRUE(pwm().enabled(0));
  }
}

TEST_F(ShownPanelTest, SelfTestSwitchReachesThePanelAndKeepsItsOtherBits) {
  bootDefault({{"0x701", "0x10"}});
  PANEL_DPCD_ACCESS_PROTOCOL* p = locate<PANEL_DPCD_ACCESS_PROTOCOL>(kDpcdAccessGuid);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(panelSink().dpcd(kSimEdpGeneralCap1) & kSimSelfTestCapable, kSimSelfTestCapable);
  const uint8_t before = panelSink().dpcd(kSimEdpConfigurationSet);
  ASSERT_EQ(before & kSimSelfTestOn, 0);

  ASSERT_EQ(p->EnablePanelSelfTest(p), EFI_SUCCESS);
  EXPECT_EQ(panelSink().dpcd(kSimEdpConfigurationSet), before | kSimSelfTestOn);
  ASSERT_EQ(p->DisablePanelSelfTest(p), EFI_SUCCESS);
  EXPECT_EQ(panelSink().dpcd(kSimEdpConfigurationSet), before);
  // Already off: nothing is written.
  const size_t writes = auxWritesTo(kSimEdpConfigurationSet);
  ASSERT_EQ(p->DisablePanelSelfTest(p), EFI_SUCCESS);
  EXPECT_EQ(auxWritesTo(kSimEdpConfigurationSet), writes);

  // A write the panel never answers: the AUX status is the caller's.
  panelSink().injectFault(PersistentFault(sim::AuxFault::NoReply, kSimEdpConfigurationSet, false));
  EXPECT_EQ(p->EnablePanelSelfTest(p), EFI_TIMEOUT);
  EXPECT_EQ(panelSink().dpcd(kSimEdpConfigurationSet), before);
  EXPECT_EQ(p->EnablePanelSelfTest(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShownPanelTest, APanelWithoutAuxSelfTestIsRefusedWithoutAWrite) {
  bootDefault();  // DPCD 0x701 bit 4 clear
  PANEL_DPCD_ACCESS_PROTOCOL* p = locate<PANEL_DPCD_ACCESS_PROTOCOL>(kDpcdAccessGuid);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(panelSink().dpcd(kSimEdpGeneralCap1) & kSimSelfTestCapable, 0);
  const uint8_t before = panelSink().dpcd(kSimEdpConfigurationSet);
  const size_t writes = auxWritesTo(kSimEdpConfigurationSet);
  EXPECT_EQ(p->EnablePanelSelfTest(p), EFI_UNSUPPORTED);
  EXPECT_EQ(p->DisablePanelSelfTest(p), EFI_SUCCESS);
  EXPECT_EQ(auxWritesTo(kSimEdpConfigurationSet), writes);
  EXPECT_EQ(panelSink().dpcd(kSimEdpConfigurationSet), before);
}

}  // namespace
}  // namespace paneltest
