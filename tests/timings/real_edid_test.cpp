// Every real EDID as an HDMI and as a DisplayPort monitor behind a 600 MHz
// limit: the chosen timing, the mode list and the HDMI Forum capabilities
// agree with an independent reading of the EDID bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "edid/hdmi_forum.h"
#include "modeset/mode_list.h"
#include "modeset/timing_choice.h"
#include "timings/edid_reference.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

namespace ref = reference;

// Runs each real EDID through two readers, the driver and the reference code, and compares their
// results field by field. ChooseTiming fills the output's Timing first; BuildModeList then works
// from that timing and may replace it, so the timing is compared after both calls. Observed turns
// the driver's record into the reference type, and ExpectedModes rebuilds the mode list from the
// final size and the board sizes set at the start. The capability test needs neither step and
// reads the fields left in the port record.
constexpr uint32_t kLimitKHz = 600000;
// The pixel clocks the HDMI port PLLs produce.
constexpr uint32_t kHdmiPllClocks[] = {25180,  27000,  74250,  148500, 594000, 85500,  241500, 193220, 297000, 262750,
                                       209750, 147170, 198000, 154000, 10,     93083,  266640, 103753, 99703,  89883,
                                       268500, 27030,  185580, 103793, 209800, 53570,  79500,  183600};
// 640x480 is also a built-in size, so a larger native size must list it once, not twice. The other
// two come only from the board.
const std::vector<BoardMode> kBoard = {{1366, 768, 0xFFFF}, {1440, 900, 0xFFFF}, {640, 480, 0xFFFF}};

// The values go in by position, so their order must follow the fields of ref::Timing.
ref::Timing Observed(const DisplayTiming& t) {
  return ref::Timing{t.PixelClockKHz,        t.HorizontalActive,     t.HorizontalBlank,
                     t.HorizontalSyncOffset, t.HorizontalSyncWidth,  t.VerticalActive,
                     t.VerticalBlank,        t.VerticalSyncOffset,   t.VerticalSyncWidth,
                     t.HorizontalSyncPolarity, t.VerticalSyncPolarity, t.Interlaced != 0};
}

// 1080p at 60 Hz with both polarities 1 reads "148500 kHz 1920+280 (88,44) x 1080+45 (4,5) pol
// 11".
std::string Describe(const ref::Timing& t) {
  return std::to_string(t.clockKHz) + " kHz " + std::to_string(t.ha) + "+" + std::to_string(t.hb) + " (" +
         std::to_string(t.ho) + "," + std::to_string(t.hw) + ") x " + std::to_string(t.va) + "+" + std::to_string(t.vb) +
         " (" + std::to_string(t.vo) + "," + std::to_string(t.vw) + ") pol " + std::to_string(t.hPolarity) +
         std::to_string(t.vPolarity) + (t.interlaced ? " i" : "");
}

// The modes an engine offers for a native size: the size itself, the
// built-in sizes inside it, then the board's smaller sizes not yet offered.
std::vector<std::pair<uint32_t, uint32_t>> ExpectedModes(uint32_t w, uint32_t h) {
  std::vector<std::pair<uint32_t, uint32_t>> list = {{w, h}};
  const uint32_t builtin[8][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},
                                  {1280, 1024}, {1600, 1200}, {1920, 1080}, {1920, 1440}};
  // Equal width or height still fits here; only the native size itself is skipped, being first
  // already. For 1920x1080 this adds 640x480, 800x600, 1024x768, 1280x720 and 1280x1024.
  for (auto& s : builtin)
    if (s[0] <= w && s[1] <= h && !(s[0] == w && s[1] == h)) list.push_back({s[0], s[1]});
  // Unlike the built-in sizes, a board size must be smaller in both directions: 1440x900 is left
  // out for a 1440 wide native size.
  for (const BoardMode& m : kBoard)
    if (m.width < w && m.height < h && std::find(list.begin(), list.end(), std::pair<uint32_t, uint32_t>(m.width, m.height)) == list.end())
      list.push_back({m.width, m.height});
  return list;
}

class RealEdidTest : public ModesTest {};

TEST_F(RealEdidTest, ChosenTimingAndModeListOnHdmiAndDisplayPort) {
  REQUIRE_REAL_EDIDS();
  setBoardModes(kBoard);
  const auto edids = RealEdids();
  // With an empty list the loop below would check nothing and the test would pass.
  ASSERT_FALSE(edids.empty()) << "no EDIDs in " << support::RealEdidDir();
  for (const auto& [name, bytes] : edids) {
    // One expectation serves both kinds, since the choice itself does not depend on the HDMI PLL
    // clocks.
    const ref::Timing expected = ref::Choose(bytes, kLimitKHz);
    for (uint32_t kind : {kOutputKindHdmi, kOutputKindDp}) {
      SCOPED_TRACE(name + (kind == kOutputKindHdmi ? " on HDMI" : " on DisplayPort"));
      TestOutput o(kind, bytes);
      TimingChoice choice{};
      ASSERT_EQ(ChooseTiming(o.get(), &choice), EFI_SUCCESS);
      EXPECT_EQ(choice.MaxPixelClockKHz, kLimitKHz);
      EXPECT_EQ(Observed(o->Timing), expected) << "driver " << Describe(Observed(o->Timing)) << "\nexpected "
                                               << Describe(expected);

      // The HDMI port PLLs run only their own clocks; other timings give way
      // to a built-in one.
      ref::Timing shown = expected;
      // The clock must match exactly. 146250 kHz is not listed and becomes 640x480; an unlisted
      // 533250 kHz is above 148500 and becomes 1920x1080.
      if (kind == kOutputKindHdmi && std::find(std::begin(kHdmiPllClocks), std::end(kHdmiPllClocks),
                                               expected.clockKHz) == std::end(kHdmiPllClocks))
        shown = *(expected.clockKHz <= 148500 ? ref::FindBuiltin(640, 480, 60) : ref::FindBuiltin(1920, 1080, 60));
      OutputPair pair{};
      pair.First = o.get();
      ASSERT_EQ(BuildModeList(&pair), EFI_SUCCESS);
      EXPECT_EQ(Observed(o->Timing), shown);
      std::vector<std::pair<uint32_t, uint32_t>> modes;
      for (uint32_t i = 0; i < pair.ModeCount; ++i) {
        modes.push_back({pair.ModeList[i].Width, pair.ModeList[i].Height});
        EXPECT_EQ(pair.ModeList[i].BitsPerPixel, 32u);
        EXPECT_EQ(pair.ModeList[i].Arrangement, 1u);
      }
      // Comparing whole vectors also checks the order and catches duplicates.
      EXPECT_EQ(modes, ExpectedModes(shown.ha, shown.va));
      ReleaseModeList(&pair);
    }
  }
}

TEST_F(RealEdidTest, HdmiForumCapabilitiesOfEveryRealEdid) {
  REQUIRE_REAL_EDIDS();
  int withBlock = 0;
  for (const auto& [name, bytes] : RealEdids()) {
    SCOPED_TRACE(name);
    const ref::HdmiForum hf = ref::FindHdmiForum(bytes);
    TestOutput o(kOutputKindHdmi, bytes);
    o.port.HfVsdbVersion = 0xEE;  // stale values from an earlier sink
    o.port.HfVsdbFlags = 0xEE;
    o.port.HfVsdbOui = 0xEEEEEE;
    ExtractHdmiForumCapabilities(o.get());
    withBlock += hf.present;
    EXPECT_EQ(o.port.HfVsdbOui, hf.present ? kHdmiForumOui : 0u);
    EXPECT_EQ(o.port.HfVsdbVersion, hf.version);
    EXPECT_EQ(o.port.HfVsdbMaxTmdsRate, hf.maxTmds);
    // Three capability bits move to the driver's own flags and the rest are ignored: 0x88 gives
    // SCDC present plus scrambling below 340.
    const uint8_t flags = ((hf.caps & 0x80) ? kHfScdcPresent : 0) | ((hf.caps & 0x40) ? kHfReadRequestCapable : 0) |
                          ((hf.caps & 0x08) ? kHfScramblingBelow340 : 0);
    EXPECT_EQ(o.port.HfVsdbFlags, flags);
    if (hf.present) {
      // The upper four bits move up by one, and bit 0 is set when they are not zero: 0x30 gives 7,
      // 0x0F gives 0.
      EXPECT_EQ(o.port.HfVsdbFrl, ((hf.frl >> 4) << 1) | (hf.frl > 15 ? 1 : 0));
    }
  }
  EXPECT_GT(withBlock, 0) << "the real EDIDs should include HDMI 2.x sinks";
}

}  // namespace
}  // namespace modes_test
