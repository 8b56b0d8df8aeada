// The eDP link options a mode set settles with the panel over AUX: whether
// panel self refresh keeps its setup time inside the vertical blank, and the
// sink's decompression switch in DPCD 0x160; judged by what the simulated
// panel's DPCD holds and which AUX requests reached it.
#include <gtest/gtest.h>

#include "modeset/enable_sequences.h"
#include "panel/panel_rig.h"

namespace paneltest {
namespace {

// DPCD addresses and bits in the panel's terms.
constexpr uint32_t kSimPsrCaps = 0x071;  // bits 3:1 setup time code
constexpr uint32_t kSimDscEnable = 0x160;

class SinkOptionsTest : public PanelRig {
 protected:
  void SetUp() override {
    PanelSetup setup;
    setup.onAtReset = true;  // the panel is powered, as during an enable
    start(setup);
    panel_.EdpRevision = 4;
    panel_.EdpLaneCaps = 4;
  }
  // 1920 active + 280 blank at 148.5 MHz: a line of 14,814 ns.
  void timing(uint32_t pixelKHz, uint32_t hBlank, uint32_t vBlank) {
    output_.Timing.PixelClockKHz = pixelKHz;
    output_.Timing.HorizontalActive = 1920;
    output_.Timing.HorizontalBlank = hBlank;
    output_.Timing.VerticalActive = 1080;
    output_.Timing.VerticalBlank = vBlank;
  }
  size_t auxWritesTo(uint32_t address) { return NativeAuxWritesTo(controller(), kAuxChannel, address); }
};

TEST_F(SinkOptionsTest, SelfRefreshKeptOnlyWhenTheSetupTimeFitsTheVerticalBlank) {
  struct Case {
    const char* name;
    uint32_t variant, pixelKHz, hBlank, vBlank;
    uint8_t setupCode;  // DPCD 0x071 bits 3:1
    bool kept;
  } cases[] = {
      {"330 us inside 44 lines of 14.8 us", 1, 148500, 280, 45, 0, true},
      {"330 us beyond 19 lines (281 us)", 1, 148500, 280, 20, 0, false},
      {"275 us inside 19 lines", 1, 148500, 280, 20, 1, true},
      {"code 7 counts as 330 us", 1, 148500, 280, 20, 7, false},
      {"no setup time (code 6) inside 7 lines", 1, 148500, 280, 8, 6, true},
      {"long lines need 8 blank lines", 1, 148500, 280, 7, 6, false},
      {"lines below 5,250 ns need 12 blank lines", 1, 440000, 280, 11, 6, false},
      {"lines below 5,250 ns with 12 blank lines", 1, 440000, 280, 12, 6, true},
      {"lines below 3,500 ns never", 1, 660000, 280, 45, 6, false},
      {"variant 2, revision 5: a short horizontal blank", 2, 148500, 10, 45, 6, false},
      {"variant 2, revision 5: the usual blank", 2, 148500, 280, 45, 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDriver.core.PlatformVariant = c.variant;
    panel_.EdpRevision = c.variant == 2 ? 5 : 4;
    timing(c.pixelKHz, c.hBlank, c.vBlank);
    sink().setDpcd(kSimPsrCaps, uint8_t(c.setupCode << 1));
    panel_.PsrVersion = 2;
    CheckPsrSetupTime(&output_, 270000, 4);
    EXPECT_EQ(panel_.PsrVersion, c.kept ? 2 : 0);
  }
}

TEST_F(SinkOptionsTest, SelfRefreshRefusedWhenThePanelRefusesTheCapabilityRead) {
  timing(148500, 280, 45);
  sink().setDpcd(kSimPsrCaps, uint8_t(6 << 1));  // no setup time: kept if read
  struct Case {
    const char* name;
    sim::AuxFault::Kind fault;
    bool kept;
  } cases[] = {
      // A refused read is a device error: refused.
      {"NACK", sim::AuxFault::NativeNack, false},
      // A read without answer is not: the longest setup time stands, which
      // 44 lines of 14.8 us still cover.
      {"no reply", sim::AuxFault::NoReply, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink().injectFault(PersistentFault(c.fault, kSimPsrCaps));
    panel_.PsrVersion = 2;
    CheckPsrSetupTime(&output_, 270000, 4);
    EXPECT_EQ(panel_.PsrVersion, c.kept ? 2 : 0);
    sink().clearFaults();
  }
}

TEST_F(SinkOptionsTest, SinkDecompressionSwitchesBitZeroAndKeepsTheOthers) {
  sink().setDpcd(kSimDscEnable, 0xA4);
  SetSinkCompression(&output_, TRUE);
  EXPECT_EQ(sink().dpcd(kSimDscEnable), 0xA5);
  SetSinkCompression(&output_, FALSE);
  EXPECT_EQ(sink().dpcd(kSimDscEnable), 0xA4);

  // An output of another kind has no DPCD: nothing reaches the panel.
  const size_t before = auxWritesTo(kSimDscEnable);
  output_.OutputKind = kOutputKindHdmi;
  SetSinkCompression(&output_, TRUE);
  EXPECT_EQ(auxWritesTo(kSimDscEnable), before);
  output_.OutputKind = kOutputKindEdp;
}

// The switch is a read-modify-write: a byte that could not be read is not
// written back (it would clear the sink's other bits).
TEST_F(SinkOptionsTest, SinkDecompressionUnreadIsLeftAlone) {
  sink().setDpcd(kSimDscEnable, 0xA4);
  sink().injectFault(PersistentFault(sim::AuxFault::NativeNack, kSimDscEnable, true));
  const size_t before = auxWritesTo(kSimDscEnable);
  SetSinkCompression(&output_, TRUE);
  EXPECT_EQ(auxWritesTo(kSimDscEnable), before);
  EXPECT_EQ(sink().dpcd(kSimDscEnable), 0xA4);
}

}  // namespace
}  // namespace paneltest
