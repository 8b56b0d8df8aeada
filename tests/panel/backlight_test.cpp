// Backlight against the simulated PWM generators, sequencer and eDP panel:
// level to duty cycle, the enable and disable order with its delays, VESA
// AUX brightness and its capability probe, and the luminance interface.
#include <gtest/gtest.h>

#include "panel/panel_rig.h"

namespace paneltest {
namespace {

// The simulated clock counts in microseconds, so 150 * kMs is 150 ms.
constexpr uint64_t kMs = 1000;

// Tests that don't set a level rely on the rig's panel starting at level 50 of 100 with a 200 Hz
// PWM; the 0.5 duty shares and the settle times below depend on it.
class BacklightTest : public PanelRig {
 protected:
  // An ASSERT in a helper returns only from the helper, so after a failed power-on the calling
  // test still runs on and may report follow-up failures. The delays are programmed first, before
  // the sequencer is asked to power up.
  void powerOn() {
    PanelProgramDelays(&output_);
    ASSERT_EQ(EdpPanelPowerOn(&output_, FALSE), EFI_SUCCESS);
  }
  void setDpcd(uint32_t address, std::vector<uint8_t> bytes) { sink().setDpcd(address, bytes); }
  // With no write to `offset` this records a non-fatal failure and returns 0, so the time
  // differences computed from it are meaningless in that case.
  uint64_t lastWriteTime(uint32_t offset) {
    auto w = rig().writesTo(offset);
    EXPECT_FALSE(w.empty());
    return w.empty() ? 0 : w.back().time_us;
  }
  // Position of the last write to `offset` in the register log.
  size_t lastWriteIndex(uint32_t offset) {
    const auto& log = bus().log();
    // The index is tested before it is decremented, so the unsigned counter ends cleanly at 0 and
    // an empty log gives no iterations.
    for (size_t i = log.size(); i-- > 0;)
      if (log[i].kind == sim::RegisterAccess::Write && log[i].offset == offset) return i;
    ADD_FAILURE() << "no write to " << offset;
    return 0;
  }
};

TEST_F(BacklightTest, LevelSetsPeriodAndDutyFromTheReferenceClock) {
  // Expected values follow period = refKHz * 1000 / hz and duty = period * level / max. For the
  // first row that is 19200 * 1000 / 200 = 96000, and half of it is 48000.
  struct Case {
    const char* name;
    uint8_t panelIndex;
    uint32_t refKHz, hz, level, max;
    uint32_t period, duty;
  };
  // Division truncates: 24000 * 64 / 255 is 6023.5 and gives 6023. In the 0xFFFF row 38400000 *
  // 65535 needs a 64-bit intermediate, although the result fits 32 bits. A maximum of 0 must not
  // be divided by and gives duty 0.
  const Case cases[] = {
      {"half of 100 at 200 Hz", 0, 19200, 200, 50, 100, 96000, 48000},
      {"full scale", 0, 19200, 200, 100, 100, 96000, 96000},
      {"off", 0, 19200, 200, 0, 100, 96000, 0},
      {"24 MHz reference, 1 kHz, 255 steps", 0, 24000, 1000, 64, 255, 24000, 6023},  // 24000 * 64 / 255
      {"product beyond 32 bits", 0, 38400, 1, 0xFFFF, 0xFFFF, 38400000, 38400000},
      {"empty range maps to off", 0, 19200, 200, 0, 0, 96000, 0},
      {"second panel", 1, 19200, 200, 25, 100, 96000, 24000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh machine: the check that the other generator has period 0 would
    // otherwise see what an earlier case programmed.
    start(PanelSetup{});
    gDriver.core.Clock.PeripheralRefClockKHz = c.refKHz;
    panel_.PanelIndex = c.panelIndex;
    panel_.PwmFrequencyHz = c.hz;
    panel_.BrightnessLevel = c.level;
    panel_.BrightnessMax = c.max;
    ASSERT_EQ(PanelSetBrightness(&panel_), EFI_SUCCESS);
    EXPECT_EQ(pwm().period(c.panelIndex), c.period);
    EXPECT_EQ(pwm().duty(c.panelIndex), c.duty);
    EXPECT_EQ(pwm().period(1 - c.panelIndex), 0u) << "the other generator is untouched";
    PwmEnable(&panel_);
    // Compared with the truncated duty, not with level / max: 6023 / 24000 differs slightly from
    // 64 / 255.
    EXPECT_DOUBLE_EQ(pwm().lineHigh(c.panelIndex), double(c.duty) / c.period);
  }
}

TEST_F(BacklightTest, PwmLeftAloneWhenTheSystemDoesNotControlIt) {
  struct Case {
    const char* name;
    uint8_t control, index;
    uint32_t hz;
  };
  // Each row breaks one condition and keeps the other two at working values (control 2, index 0,
  // 200 Hz), so a failing row points at the condition that is no longer checked. A frequency of 0
  // would also be a zero divisor in the period.
  const Case cases[] = {
      {"backlight control not by the system", 1, 0, 200},
      {"panel index without a generator", 2, 2, 200},
      {"no PWM frequency", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    panel_.BacklightControl = c.control;
    panel_.PanelIndex = c.index;
    panel_.PwmFrequencyHz = c.hz;
    PwmSetLevel(&panel_);
    EXPECT_TRUE(rig().writesTo(kPwm0Control + kPwmPeriodOffset).empty());
    EXPECT_TRUE(rig().writesTo(kPwm0Control + kPwmDutyOffset).empty());
    EXPECT_TRUE(rig().writesTo(kPwm1Control + kPwmDutyOffset).empty());
  }
}

TEST_F(BacklightTest, InvertedPolarityInvertsTheOutput) {
  panel_.BacklightPolarity = kBacklightPolarityInverted;
  bus().write32(kPwm0Control, kPwmControlInvert | 0x1);  // stale invert, other bits kept
  PwmSetLevel(&panel_);
  PwmEnable(&panel_);
  // The exact compare shows that enabling keeps the unrelated bit 0 as well as the invert bit.
  EXPECT_EQ(rig().reg(kPwm0Control), kPwmControlEnable | kPwmControlInvert | 0x1);
  EXPECT_DOUBLE_EQ(pwm().lineHigh(0), 0.5);
  // The same machine goes on, so the invert bit set above must now be cleared while bit 0
  // survives. At level 25 a leftover inversion would show as 0.75 instead of 0.25.
  panel_.BacklightPolarity = 0;
  panel_.BrightnessLevel = 25;
  PwmSetLevel(&panel_);
  PwmEnable(&panel_);
  EXPECT_EQ(rig().reg(kPwm0Control), kPwmControlEnable | 0x1);
  EXPECT_DOUBLE_EQ(pwm().lineHigh(0), 0.25);
}

// Backlight on: after the supply, wait out PowerOnToBacklight minus the PWM
// delay, run the PWM (one period plus 10 % to settle), wait the PWM delay,
// then switch the backlight. Off mirrors it.
TEST_F(BacklightTest, EnableAndDisableOrderAndDelays) {
  // firstWaitUs is powerOnToBacklight minus pwmOnToBacklightOn, and tailWaitUs is
  // backlightOffToPowerOff minus backlightOffToPwmOff, neither going below 0. First row: (2000 -
  // 500) * 100 µs = 150 ms and (1000 - 300) * 100 µs = 70 ms. In the second row both differences
  // are negative; an unsigned subtraction would wrap into a huge wait.
  struct Case {
    const char* name;
    uint32_t powerOnToBacklight, pwmOnToBacklightOn;  // 100 µs units
    uint32_t backlightOffToPwmOff, backlightOffToPowerOff;
    uint64_t firstWaitUs, tailWaitUs;
  };
  const Case cases[] = {
      {"power-on delay longer than the PWM delay", 2000, 500, 300, 1000, 150 * kMs, 70 * kMs},
      {"power-on delay shorter: only the PWM wait", 200, 500, 300, 100, 0, 0},
  };
  // At 200 Hz a period is 5000 µs, so one period plus 10 % is 5500 µs.
  constexpr uint64_t kSettleUs = 1100000 / 200;
  constexpr uint64_t kPeriodUs = 1000000 / 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    panel_.PowerOnToBacklight = c.powerOnToBacklight;
    panel_.PwmOnToBacklightOn = c.pwmOnToBacklightOn;
    panel_.BacklightOffToPwmOff = c.backlightOffToPwmOff;
    panel_.BacklightOffToPowerOff = c.backlightOffToPowerOff;
    powerOn();

    const uint64_t t0 = rig().now();
    ASSERT_EQ(EdpBacklightOn(&output_), EFI_SUCCESS);
    // Must be read before EdpBacklightOff, which writes the same register again; the later call
    // for pwmOff then finds the stopping write.
    const uint64_t pwmOn = lastWriteTime(kPwm0Control);
    EXPECT_EQ(pwmOn - t0, c.firstWaitUs);
    // Log positions are compared because both writes can carry the same timestamp, as when no
    // first wait is due.
    EXPECT_LT(lastWriteIndex(kPwm0Control + kPwmDutyOffset), lastWriteIndex(kPwm0Control))
        << "level before the PWM runs";
    const auto lit = pps().firstEvent(0, Event::BacklightOn, t0);
    ASSERT_TRUE(lit.has_value());
    // First row: 5500 µs to settle plus 500 * 100 µs, so the backlight lights 55.5 ms after the
    // PWM starts.
    EXPECT_EQ(*lit - pwmOn, kSettleUs + c.pwmOnToBacklightOn * 100);
    EXPECT_TRUE(pps().backlightOn(0));
    EXPECT_TRUE(pwm().enabled(0));
    EXPECT_DOUBLE_EQ(pwm().lineHigh(0), 0.5);

    const uint64_t t1 = rig().now();
    ASSERT_EQ(EdpBacklightOff(&output_), EFI_SUCCESS);
    const auto dark = pps().firstEvent(0, Event::BacklightOff, t1);
    ASSERT_TRUE(dark.has_value());
    // Switching the backlight off comes first, with no wait ahead of it; the later delays count
    // from here.
    EXPECT_EQ(*dark, t1);
    auto duties = rig().writesTo(kPwm0Control + kPwmDutyOffset);
    ASSERT_FALSE(duties.empty());
    EXPECT_EQ(duties.back().value, 0u) << "duty 0 before the PWM stops";
    EXPECT_EQ(duties.back().time_us - *dark, c.backlightOffToPwmOff * 100);
    const uint64_t pwmOff = lastWriteTime(kPwm0Control);
    // The PWM runs on for one full period after duty 0 is written, so the new duty takes effect
    // before the generator stops.
    EXPECT_EQ(pwmOff - duties.back().time_us, kPeriodUs);
    EXPECT_FALSE(pwm().enabled(0));
    // First row: 30 ms to duty 0, 5 ms for the period and 70 ms here make 105 ms from dark to
    // return, no less than the 100 ms asked for before power-off.
    EXPECT_EQ(rig().now() - pwmOff, c.tailWaitUs);
    // Duty 0 goes to the hardware only; storing it in BrightnessLevel would make the next enable
    // come up dark.
    EXPECT_EQ(panel_.BrightnessLevel, 50u) << "the next enable restores the level";
  }
}

TEST_F(BacklightTest, BacklightSwitchedOverAuxOrNotAtAll) {
  struct Case {
    const char* name;
    uint8_t method, auxEnable;
    bool ppsBit, dpcdBit;
  };
  const Case cases[] = {
      {"switched by the sequencer", kBacklightMethodPwm, 0, true, false},
      {"switched over DPCD 0x720", kBacklightMethodPwm, 1, false, true},
      {"not switched (method 4)", kBacklightMethodNotSwitched, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    powerOn();
    // Bit 7 is preset to show that switching changes bit 0 alone: 0x81 when on, back to 0x80 when
    // off.
    setDpcd(0x720, {0x80});
    panel_.BacklightMethod = c.method;
    panel_.AuxBacklightEnable = c.auxEnable;
    // Success is expected in the not-switched row too, although neither the sequencer nor the DPCD
    // bit changes.
    ASSERT_EQ(EdpBacklightOn(&output_), EFI_SUCCESS);
    EXPECT_EQ(pps().backlightOn(0), c.ppsBit);
    EXPECT_EQ(sink().dpcd(0x720), c.dpcdBit ? 0x81 : 0x80);
    ASSERT_EQ(EdpBacklightOff(&output_), EFI_SUCCESS);
    EXPECT_FALSE(pps().backlightOn(0));
    EXPECT_EQ(sink().dpcd(0x720), 0x80);
  }
}

TEST_F(BacklightTest, AuxBrightnessValueWidthAndAlignment) {
  // The value is (2^bits - 1) * level / max, written high byte first. Two bytes go out only when
  // bit 2 of 0x702 is set and the count exceeds 8 bits. With one byte and left alignment the high
  // byte is sent: 1023 << 6 = 0xFFC0 gives 0xFF.
  struct Case {
    const char* name;
    uint8_t bits, align, caps702;
    uint32_t level, max;
    std::vector<uint8_t> expected722;  // bytes at 0x722, 0x723 (0x723 preset 0xEE)
  };
  const Case cases[] = {
      // (2^10 - 1) * 512 / 1023 = 512, shifted left by 6: 0x8000.
      {"10 bits, two bytes, left aligned", 10, 1, 0x06, 512, 1023, {0x80, 0x00}},
      {"10 bits, one byte, left aligned: high byte", 10, 1, 0x02, 1023, 1023, {0xFF, 0xEE}},
      {"8 bits, two-byte capable: one byte", 8, 0, 0x06, 128, 255, {0x80, 0xEE}},
      {"12 bits, two bytes, right aligned", 12, 0, 0x06, 100, 100, {0x0F, 0xFF}},
      {"16 bits left aligned: nothing to shift", 16, 1, 0x06, 1, 1, {0xFF, 0xFF}},
      {"empty range", 8, 0, 0x06, 0, 0, {0x00, 0xEE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    powerOn();
    setDpcd(0x702, {c.caps702});
    // 0x11 matches no expected first byte, so a missing write shows, and 0xEE surviving at 0x723
    // proves that a single byte was written.
    setDpcd(0x722, {0x11, 0xEE});
    panel_.BacklightMethod = kBacklightMethodAux;
    panel_.BrightnessLevel = c.level;
    panel_.BrightnessMax = c.max;
    panel_.AuxBrightnessSet = 1;
    panel_.AuxPwmBits = c.bits;
    panel_.AuxBrightnessAlign = c.align;
    panel_.AuxFrequencySet = 1;
    panel_.AuxFrequencyDivider = 0x2A;
    ASSERT_EQ(PanelSetBrightness(&panel_), EFI_SUCCESS);
    EXPECT_EQ(dpcd(0x722, 2), c.expected722);
    EXPECT_EQ(sink().dpcd(0x724), c.bits);
    EXPECT_EQ(sink().dpcd(0x728), 0x2A);
  }
}

TEST_F(BacklightTest, AuxBrightnessStopsAtTheFirstAuxFailure) {
  powerOn();
  setDpcd(0x722, {0x11, 0x22});
  panel_.BacklightMethod = kBacklightMethodAux;
  panel_.AuxBrightnessSet = 1;
  panel_.AuxPwmBits = 8;
  sim::AuxFault fault;
  fault.kind = sim::AuxFault::NativeDefer;
  // Thirty deferrals outlast the retries of one AUX read, so the capability read fails for good
  // instead of recovering.
  fault.times = 30;
  fault.address = 0x702;
  sink().injectFault(fault);
  EXPECT_EQ(PanelSetBrightness(&panel_), EFI_DEVICE_ERROR);
  EXPECT_EQ(dpcd(0x722, 2), (std::vector<uint8_t>{0x11, 0x22})) << "the brightness stays as last written";
  EXPECT_EQ(PanelSetBrightness(nullptr), EFI_INVALID_PARAMETER);

  // Without AuxBrightnessSet the AUX method has nothing to write, which counts as success and
  // leaves 0x722 alone.
  panel_.AuxBrightnessSet = 0;
  EXPECT_EQ(PanelSetBrightness(&panel_), EFI_SUCCESS);
  EXPECT_EQ(dpcd(0x722, 2), (std::vector<uint8_t>{0x11, 0x22})) << "brightness not set over AUX";
}

// Which AUX failure ends what: a failed capability read or brightness write
// ends the brightness setting (and is returned); the closing read-back of
// 0x722, whose value nothing uses, does not; and backlight-on lights the
// backlight whatever the brightness setting returned.
TEST_F(BacklightTest, AuxFailuresEndOnlyTheOperationTheyHit) {
  struct Case {
    const char* name;
    uint32_t address;
    // Selects whether reads or writes at the address fail, which separates the last two rows: both
    // use 0x722, but only in the read-back row has 0x80 already landed.
    bool read;
    EFI_STATUS brightness;
    std::vector<uint8_t> after722;
  };
  const Case cases[] = {
      {"capability read fails", 0x702, true, EFI_DEVICE_ERROR, {0x11, 0x22}},
      {"brightness write fails", 0x722, false, EFI_DEVICE_ERROR, {0x11, 0x22}},
      {"closing read-back fails", 0x722, true, EFI_SUCCESS, {0x80, 0x22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both entry points get the same fault and must leave the same DPCD bytes; they differ only in
    // the status returned.
    for (bool throughBacklightOn : {false, true}) {
      SCOPED_TRACE(throughBacklightOn ? "backlight-on" : "brightness");
      start(PanelSetup{});
      powerOn();
      setDpcd(0x702, {0x02});
      setDpcd(0x722, {0x11, 0x22});
      panel_.BacklightMethod = kBacklightMethodAux;
      panel_.BrightnessLevel = 128;
      panel_.BrightnessMax = 255;
      panel_.AuxBrightnessSet = 1;
      panel_.AuxPwmBits = 8;
      sim::AuxFault fault;
      fault.kind = sim::AuxFault::NativeDefer;
      fault.times = 30;
      fault.address = c.address;
      fault.read = c.read;
      sink().injectFault(fault);
      if (throughBacklightOn) {
        EXPECT_EQ(EdpBacklightOn(&output_), EFI_SUCCESS);
        EXPECT_TRUE(pps().backlightOn(0)) << "lit at the brightness last written";
      } else {
        EXPECT_EQ(PanelSetBrightness(&panel_), c.brightness);
      }
      EXPECT_EQ(dpcd(0x722, 2), c.after722);
    }
  }
}

// Divider limits are 18-bit values: byte0 << 10 | byte1 << 2 | byte2 & 3.
std::vector<uint8_t> Divider(uint32_t f) { return {uint8_t(f >> 10), uint8_t((f >> 2) & 0xFF), uint8_t(f & 3)}; }

TEST_F(BacklightTest, ProbeChoosesBitCountAndDivider) {
  // The target is 27 MHz / hz, clamped to the panel's divider limits. Bit counts are tried from
  // maxBits down to minBits, and the first whose target >> bits is non-zero wins. With target 5
  // and 3 to 8 bits each shift gives 0, so the probe fails.
  struct Case {
    const char* name;
    uint8_t cap701, cap702, cap703;
    uint32_t hz, minDivider, maxDivider;
    uint8_t minBits, maxBits;
    EFI_STATUS expected;
    uint8_t bits, divider, mode721;
  };
  const Case cases[] = {
      // 27 MHz / 1 kHz = 27000; 27000 >> 11 = 13.
      {"1 kHz, up to 11 bits", 0x05, 0x22, 0x02, 1000, 1, 0x3FFFF, 1, 11, EFI_SUCCESS, 11, 13, 0x0A},
      // 27 MHz / 200 Hz = 135000, clamped to 50000; 50000 >> 8 = 195.
      {"clamped to the largest divider", 0x01, 0x02, 0x00, 200, 1, 50000, 0, 8, EFI_SUCCESS, 8, 195, 0x02},
      // 27000 >> 4 = 1687 does not fit 8 bits: it stops at 255, the lowest
      // frequency 4 bits reach (cut to its low byte it would be 151, 7x the frequency).
      {"divider saturates at 255", 0x01, 0x00, 0x00, 1000, 1, 0x3FFFF, 0, 4, EFI_SUCCESS, 4, 255, 0x01},
      // f = 5 (raised to the smallest): 5 >> 2 = 1 is the first non-zero.
      {"raised to the smallest divider", 0x01, 0x20, 0x00, 100000000, 5, 5, 2, 8, EFI_SUCCESS, 2, 1, 0x09},
      {"no bit count gives a divider above the minimum", 0x01, 0x00, 0x00, 100000000, 5, 5, 3, 8, EFI_DEVICE_ERROR,
       0, 0, 0x01},
      {"no bit counts, none required", 0x01, 0x00, 0x00, 1000, 1, 0x3FFFF, 0, 0, EFI_SUCCESS, 0, 0, 0x01},
      {"no bit counts, one required", 0x01, 0x00, 0x00, 1000, 1, 0x3FFFF, 1, 0, EFI_DEVICE_ERROR, 0, 0, 0x01},
      {"no backlight adjustment", 0x04, 0x02, 0x00, 1000, 1, 0x3FFFF, 1, 11, EFI_DEVICE_ERROR, 0, 0, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    powerOn();
    setDpcd(0x701, {c.cap701, c.cap702, c.cap703});
    // The preset mode shows which bits the probe touches: bit 1 of 0x702 turns the low field from
    // 1 to 2, and bit 5 adds 0x08. A panel without bit 0 in 0x701 keeps 0x01.
    setDpcd(0x721, {0x01});
    setDpcd(0x725, {uint8_t(0xE0 | c.minBits), uint8_t(0xE0 | c.maxBits)});  // bits 7..5 are not the count
    setDpcd(0x72A, Divider(c.minDivider));
    setDpcd(0x72D, Divider(c.maxDivider));
    panel_.PwmFrequencyHz = c.hz;
    EXPECT_EQ(EdpProbeAuxBacklight(&output_), c.expected);
    EXPECT_EQ(sink().dpcd(0x721), c.mode721);
    // After a failed probe only the status and the mode byte are checked, not the panel fields.
    if (c.expected != EFI_SUCCESS) continue;
    EXPECT_EQ(panel_.AuxPwmBits, c.bits);
    EXPECT_EQ(panel_.AuxFrequencyDivider, c.divider);
    EXPECT_EQ(panel_.AuxBacklightEnable, (c.cap701 & 0x04) ? 1 : 0);
    EXPECT_EQ(panel_.AuxBrightnessSet, (c.cap702 & 0x02) ? 1 : 0);
    EXPECT_EQ(panel_.AuxFrequencySet, (c.cap702 & 0x20) ? 1 : 0);
    EXPECT_EQ(panel_.AuxBrightnessAlign, (c.cap703 >> 1) & 3);
  }
}

TEST_F(BacklightTest, LuminanceProbeAndTarget) {
  // The switch needs both 0x10 in the second capability byte and 0x01 in the third; each failing
  // row lacks one of them. A wait of 3000 µs allows the first read and three more, 1 ms apart.
  struct Case {
    const char* name;
    std::vector<uint8_t> caps340;
    uint32_t waitUs;  // BacklightValue
    bool switched;
    size_t reads;
  };
  const Case cases[] = {
      {"ready at once", {0x00, 0x10, 0x01}, 0, true, 1},
      {"not ready, no wait: one attempt", {0x00, 0x10, 0x00}, 0, false, 1},
      {"not ready within 3 ms", {0x00, 0x00, 0x01}, 3000, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(PanelSetup{});
    powerOn();
    setDpcd(0x340, c.caps340);
    panel_.BacklightValue = c.waitUs;
    panel_.LuminanceOption = 1;
    panel_.MaxLuminance = 400000;  // 400 nits
    // Counted as a difference so that reads made before the probe don't matter.
    const size_t before = auxReadsOf(0x340);
    EdpProbeLuminance(&output_);
    EXPECT_EQ(auxReadsOf(0x340) - before, c.reads);
    EXPECT_EQ(panel_.BacklightMethod, c.switched ? kBacklightMethodLuminance : kBacklightMethodPwm);
    EXPECT_EQ(sink().dpcd(0x344), c.switched ? 0x10 : 0x00);
  }
  // 400 nits * 50 / 100 = 200 nits, little-endian.
  panel_.BacklightMethod = kBacklightMethodLuminance;
  // Continues on the last case's machine, whose probe did not switch, so the method is set by
  // hand. MaxLuminance is in thousandths of a nit: 400000 * 50 / 100 / 1000 = 200.
  ASSERT_EQ(PanelSetBrightness(&panel_), EFI_SUCCESS);
  EXPECT_EQ(dpcd(0x354, 4), (std::vector<uint8_t>{200, 0, 0, 0}));
}

}  // namespace
}  // namespace paneltest
