// Panel power sequencing against the simulated sequencer and eDP panel:
// delay programming, the power-on wait for the panel, power-off with its
// power-down and power-cycle delays, and bounded waits on a sequencer that
// never finishes.
#include <gtest/gtest.h>

#include "panel/panel_rig.h"
#include "sim/display/display_core_registers.h"

namespace paneltest {
namespace {

constexpr uint64_t kMs = 1000;

class PanelPowerTest : public PanelRig {};

TEST_F(PanelPowerTest, DelaysLandInTheirFieldsAndKeepTheOtherBits) {
  struct Case {
    const char* name;
    uint32_t powerDownDelay, powerCycleDelay;
    uint32_t offHighField, cycleField;
  };
  const Case cases[] = {
      {"typical delays", 5000, 6000, 5000, 7},      // ceil(6000 / 1000) + 1
      {"cycle delay on a step boundary", 10, 1000, 10, 2},
      {"no cycle delay", 1, 0, 1, 1},
      {"cycle delay just over a step", 1, 1001, 1, 3},
      // Wider than the fields: the longest delay the field holds, never a
      // wrapped shorter one nor a write into the neighbouring bits.
      {"power-down delay beyond 13 bits", 9000, 0, 0x1FFF, 1},
      {"cycle delay beyond 5 bits", 1, 40000, 1, 31},
  };
  constexpr uint32_t kOtherBits = 0xE000E000;  // bits 31..29 and 15..13
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    bus().write32(kPps0OnDelays, kOtherBits);
    bus().write32(kPps0OffDelays, kOtherBits);
    bus().write32(kPps0Control, 0xFFFFFE00);  // bits above the cycle field
    panel_.PowerDownDelay = c.powerDownDelay;
    panel_.PowerCycleDelay = c.powerCycleDelay;
    PanelProgramDelays(&output_);
    EXPECT_EQ(rig().reg(kPps0OnDelays), kOtherBits | (1u << 16) | 1u);
    EXPECT_EQ(rig().reg(kPps0OffDelays), kOtherBits | (c.offHighField << 16) | 1u);
    EXPECT_EQ(rig().reg(kPps0Control), 0xFFFFFE00 | (c.cycleField << 4) | kPpsControlDelaysSet);
  }
}

TEST_F(PanelPowerTest, NoSequencerForPanelIndexBeyondOne) {
  panel_.PanelIndex = 2;
  PanelProgramDelays(&output_);
  EXPECT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PanelWaitReady(&output_), EFI_NOT_FOUND);
  EXPECT_EQ(PanelPowerOff(&output_), EFI_SUCCESS);
  EXPECT_TRUE(rig().writesTo(kPps0Control).empty());
  EXPECT_TRUE(rig().writesTo(kPps1Control).empty());
  EXPECT_TRUE(rig().writesTo(sim::core_regs::kPanelPowerHold).empty());
}

// The panel answers its AUX channel only once its supply has been on for its
// ready time; the power-on waits for it by polling or by one fixed wait.
TEST_F(PanelPowerTest, PowerOnWaitsForThePanelWithinItsBudget) {
  struct Case {
    const char* name;
    uint8_t poll;
    uint32_t powerOnWait;  // 100 µs units
    PanelSetup panel;
    EFI_STATUS expected;
    uint64_t earliestReturnUs;  // from the power-on request
    uint32_t failedPolls;       // failing DPCD reads at most, for the latest return
  };
  const Case cases[] = {
      {"polled, ready after 45 ms", 1, 2000, {45 * kMs}, EFI_SUCCESS, 45 * kMs, 4},
      {"polled, never ready: 20 attempts", 1, 2000, {0, true}, EFI_DEVICE_ERROR, 10 * kMs + 20 * 10 * kMs, 20},
      {"wait below one attempt, panel ready in the settle time", 1, 50, {5 * kMs}, EFI_SUCCESS, 10 * kMs, 0},
      {"wait below one attempt, panel too slow", 1, 50, {500 * kMs}, EFI_DEVICE_ERROR, 20 * kMs, 1},
      {"fixed 50 ms wait, panel ready in it", 0, 500, {30 * kMs}, EFI_SUCCESS, 60 * kMs, 0},
      {"fixed 50 ms wait, panel too slow", 0, 500, {500 * kMs}, EFI_DEVICE_ERROR, 60 * kMs, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.panel);
    panel_.PowerOnPoll = c.poll;
    panel_.PowerOnWait = c.powerOnWait;
    const uint64_t miss = failedReadCost();
    ASSERT_LT(miss, 100 * kMs) << "a slow panel in this table must still be unready after one failed read";
    PanelProgramDelays(&output_);

    const uint64_t t0 = rig().now();
    EXPECT_EQ(EdpPanelPowerOn(&output_, FALSE), c.expected);
    const uint64_t took = rig().now() - t0;
    EXPECT_GE(took, c.earliestReturnUs);
    EXPECT_LE(took, c.earliestReturnUs + 10 * kMs + (c.failedPolls + 1) * miss);

    // The supply went on at the request; the forced supply and the hold bit
    // are released whatever the outcome.
    const auto supplyOn = pps().firstEvent(0, Event::SupplyOn, t0);
    ASSERT_TRUE(supplyOn.has_value());
    EXPECT_LE(*supplyOn - t0, 1 * kMs);
    EXPECT_EQ(rig().reg(kPps0Control) & (kPpsControlForceSupply | kPpsControlPowerOn), kPpsControlPowerOn);
    EXPECT_EQ(rig().reg(sim::core_regs::kPanelPowerHold) & sim::core_regs::kPanelPowerHoldBit, 0u);
    EXPECT_FALSE(rig().writesTo(sim::core_regs::kPanelPowerHold).empty());
    EXPECT_EQ(readRevision() == EFI_SUCCESS, c.expected == EFI_SUCCESS) << "the panel answers once ready";
  }
}

// While the panel powers up, the wait clears the hot-plug events the panel's
// own line latched; a monitor plugged into another port meanwhile keeps its
// event for the hot-plug poll.
TEST_F(PanelPowerTest, PowerOnClearsOnlyThePanelPortsHotPlugEvents) {
  constexpr uint32_t kControlA = 0xC4030;  // nibble per port: bit 3 enable, bits 1:0 events
  PanelSetup setup;
  setup.moreAttach = nlohmann::json::array({{{"port", 2}, {"kind", "hdmi"}, {"present", false}}});
  setup.portEvents = nlohmann::json::array({{{"at_us", 1000u}, {"port", 0}, {"action", "pulse"}},
                                            {{"at_us", 3000u}, {"port", 2}, {"action", "plug"}}});
  setup.hotplug = {{"detect_enabled", {0, 2}}};
  start(setup);
  PanelProgramDelays(&output_);
  ASSERT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_SUCCESS);
  const uint32_t control = rig().reg(kControlA);
  EXPECT_EQ(control & 0x000F, 0x8u) << "the panel port's latch is cleared, detection stays on";
  EXPECT_EQ(control & 0x0F00, 0xAu << 8) << "port 2's plug is still latched";
}

TEST_F(PanelPowerTest, PanelAnswersAuxOnlyWhilePowered) {
  EXPECT_NE(readRevision(), EFI_SUCCESS) << "unpowered panel";
  PanelProgramDelays(&output_);
  ASSERT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_SUCCESS);
  EXPECT_EQ(pps().phase(0), sim::PanelPowerModel::Phase::Powered);
  EXPECT_EQ(readRevision(), EFI_SUCCESS);
  ASSERT_EQ(PanelPowerOff(&output_), EFI_SUCCESS);
  EXPECT_NE(readRevision(), EFI_SUCCESS) << "panel switched off";
}

TEST_F(PanelPowerTest, SinkPowerStateFollowsThePanelWhenCapable) {
  for (bool capable : {false, true}) {
    SCOPED_TRACE(capable ? "capable" : "not capable");
    start(PanelSetup{});
    sink().setDpcd(0x600, 0xF2);  // D3 with other bits set
    PanelProgramDelays(&output_);
    ASSERT_EQ(EdpPanelPowerOn(&output_, capable), EFI_SUCCESS);
    EXPECT_EQ(sink().dpcd(0x600), capable ? 0xF1 : 0xF2);
    ASSERT_EQ(EdpPanelPowerDown(&output_, capable), EFI_SUCCESS);
    EXPECT_EQ(sink().dpcd(0x600), 0xF2);
  }
}

TEST_F(PanelPowerTest, PowerOffWaitsForPowerDownAndCycleDelay) {
  panel_.PowerDownDelay = 3000;   // 300 ms
  panel_.PowerCycleDelay = 4500;  // 450 ms
  PanelProgramDelays(&output_);
  ASSERT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_SUCCESS);

  const uint64_t t0 = rig().now();
  ASSERT_EQ(EdpPanelPowerDown(&output_, FALSE), EFI_SUCCESS);
  const uint64_t returned = rig().now();
  const auto downStart = pps().firstEvent(0, Event::PowerDownStart, t0);
  const auto supplyOff = pps().firstEvent(0, Event::SupplyOff, t0);
  const auto cycleDone = pps().firstEvent(0, Event::CycleDone, t0);
  ASSERT_TRUE(downStart && supplyOff && cycleDone);
  EXPECT_LE(*downStart - t0, 1 * kMs);
  EXPECT_GE(*supplyOff - *downStart, 300 * kMs);
  EXPECT_GE(*cycleDone - *supplyOff, 450 * kMs) << "the supply stays off at least the configured cycle delay";
  EXPECT_GE(returned, *cycleDone);
  EXPECT_LE(returned - *cycleDone, 1 * kMs);

  // Powered again at once: the supply comes back only after the cycle delay.
  ASSERT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_SUCCESS);
  const auto supplyAgain = pps().firstEvent(0, Event::SupplyOn, returned);
  ASSERT_TRUE(supplyAgain.has_value());
  EXPECT_GE(*supplyAgain - *supplyOff, 450 * kMs);
}

TEST_F(PanelPowerTest, SequencerThatNeverFinishesFailsInBoundedTime) {
  struct Case {
    const char* name;
    bool relaxed;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"power-on behind an unfinished power-up", false, EFI_DEVICE_ERROR},
      {"relaxed hardware mode reads once", true, EFI_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{.readyAfterUs = 0, .stuck = true});
    gDriver.lifecycle.RelaxedHardwareMode = c.relaxed;
    PanelProgramDelays(&output_);
    // The first request starts a power-up that never completes (the supply
    // is on, so the panel answers).
    ASSERT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_SUCCESS);
    const size_t readsBefore = rig().readsOf(kPps0Status);
    const uint64_t t0 = rig().now();
    EXPECT_EQ(EdpPanelPowerOn(&output_, FALSE), c.expected);
    EXPECT_LE(rig().now() - t0, kPanelSequencerBudgetUs + 1000 * kMs);
    if (c.relaxed) {
      EXPECT_EQ(rig().readsOf(kPps0Status) - readsBefore, 1u);
    }

    const uint64_t t1 = rig().now();
    EXPECT_EQ(PanelPowerOff(&output_), c.expected);
    EXPECT_LE(rig().now() - t1, 2 * kPanelSequencerBudgetUs);
    if (!c.relaxed) {
      EXPECT_GE(rig().now() - t1, kPanelSequencerBudgetUs);
    }
  }
}

}  // namespace
}  // namespace paneltest
