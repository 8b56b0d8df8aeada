// What real monitors offer, as the simulated monitor reads its EDID, and a
// real HDMI monitor lit at its preferred timing through the whole chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/real_edids.h"
#include "modeset/modeset_rig.h"
#include "sim/scanout/monitor_timings.h"
#include "sim/sinks/displayid_builder.h"
#include "sim/sinks/edid_builder.h"

namespace modesettest {
namespace {

// A 640x480 raster no standard defines (784 x 509 total, 63 Hz, 32.1 kHz):
// only range limits admit it.
const sim::VideoTiming vga{.pixel_khz = 25180, .h_active = 640, .h_front = 8, .h_sync = 96, .h_back = 40,
                             .v_active = 480, .v_front = 2, .v_sync = 2, .v_back = 25};

// The qualified call in the body matters: support::RealEdid yields the path of the file, while
// this helper of the same name loads the bytes found there.
std::vector<uint8_t> RealEdid(const std::string& file) {
  return sim::loadEdidFile(support::RealEdid(file).string()).bytes;
}

TEST(MonitorTimings, FirstDetailedTimingIsTheMonitorsNativeSize) {
  REQUIRE_REAL_EDIDS();
  struct Case {
    const char* file;
    uint16_t width, height;
  } cases[] = {{"417-gbt-hdmi-1920x1080.bin", 1920, 1080}, {"408-qni-dp-2560x1440.bin", 2560, 1440},
               {"409-dmo-dvi-1680x1050.bin", 1680, 1050}, {"420-hmx-hdmi2-3840x2160.bin", 3840, 2160},
               {"425-rtk-odd-badcsum-1366x768.bin", 1366, 768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> edid = RealEdid(c.file);
    const std::vector<sim::VideoTiming> offered = sim::offeredTimings(edid);
    // Stops the test on an empty list, because the next checks read offered[0].
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered[0].h_active, c.width);
    EXPECT_EQ(offered[0].v_active, c.height);
    // Cut short, the EDID offers only what its whole blocks hold.
    const std::vector<uint8_t> cut(edid.begin(), edid.begin() + std::min<size_t>(edid.size(), 200));
    // 200 bytes hold one whole 128-byte block and part of a second, so timings from an extension
    // may drop out but none may be added. The std::min keeps the cut inside a file of a single
    // block.
    EXPECT_LE(sim::offeredTimings(cut).size(), offered.size());
    // 100 bytes are less than the 128-byte base block, so nothing may be offered, although the
    // first detailed descriptor (bytes 54 to 71) is there in full.
    EXPECT_TRUE(sim::offeredTimings(std::vector<uint8_t>(edid.begin(), edid.begin() + 100)).empty());
  }
}

TEST(MonitorTimings, DisplayIdDetailedTimingsAreOffered) {
  REQUIRE_REAL_EDIDS();
  // The four-block DisplayPort monitor keeps its 5120x1440 preferred timing
  // (469 MHz, +hsync -vsync) in its DisplayID extension only.
  const sim::VideoTiming superWide{.pixel_khz = 469000, .h_active = 5120, .h_front = 48, .h_sync = 32, .h_back = 80,
                                   .v_active = 1440, .v_front = 3, .v_sync = 10, .v_back = 28, .h_positive = true,
                                   .v_positive = false};
  const std::vector<sim::VideoTiming> real = sim::offeredTimings(RealEdid("416-sam-ext3-3840x1080.bin"));
  EXPECT_EQ(std::count(real.begin(), real.end(), superWide), 1);
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real[0].h_active, 3840) << "the base block's first detailed timing still comes first";

  // Built: type I timings (10 kHz clock) in an EDID extension, type VII
  // timings (kHz clock) in a standalone structure of two sections.
  sim::VideoTiming odd = superWide;
  odd.pixel_khz = 123457;
  odd.h_positive = false, odd.v_positive = true;
  std::vector<sim::DisplayIdBuilder::DetailedTiming> twelve(12, {odd});
  const std::vector<uint8_t> extension =
      sim::DisplayIdBuilder().setVersion(0x12).addTimingBlock({{superWide, true}}).buildEdidExtension();
  const std::vector<uint8_t> edid = sim::EdidBuilder().addExtension(extension).build();
  const std::vector<sim::VideoTiming> inExtension = sim::offeredTimings(edid);
  EXPECT_EQ(std::count(inExtension.begin(), inExtension.end(), superWide), 1);
  const std::vector<uint8_t> structure =
      sim::DisplayIdBuilder().setVersion(0x20).addTimingBlock(twelve).addTimingBlock({{superWide}}).buildStructure();
  ASSERT_GT(structure.size(), 256u) << "the second block needs a second section";
  const std::vector<sim::VideoTiming> standalone = sim::offeredTimings(structure);
  EXPECT_EQ(std::count(standalone.begin(), standalone.end(), odd), 12);
  EXPECT_EQ(std::count(standalone.begin(), standalone.end(), superWide), 1);

  // Cut short or with a block running past its section, nothing beyond the
  // bytes is read and no timing is made up.
  EXPECT_TRUE(sim::offeredTimings(std::vector<uint8_t>(structure.begin(), structure.begin() + 20)).empty());
  std::vector<uint8_t> overlong = edid;
  overlong[128 + 1 + 4 + 2] = 40;  // the timing block claims two descriptors
  const std::vector<sim::VideoTiming> fromOverlong = sim::offeredTimings(overlong);
  EXPECT_EQ(std::count(fromOverlong.begin(), fromOverlong.end(), superWide), 0);
}

TEST(MonitorTimings, RealHdmiMonitorShowsItsPreferredTiming) {
  REQUIRE_REAL_EDIDS();
  const std::vector<uint8_t> edid = RealEdid("417-gbt-hdmi-1920x1080.bin");
  const sim::VideoTiming preferred = sim::offeredTimings(edid).at(0);
  ModesetMachine m(1, json::array({{{"port", 1},
                                    {"kind", "hdmi"},
                                    {"display", {{"kind", "hdmi"}, {"edid", {{"file", support::RealEdid("417-gbt-hdmi-1920x1080.bin").string()}}}}}}}),
                   json::object());
  // Port 1 ties three things together: the monitor plugged in above, this output, and the signal
  // read back below.
  TestOutput o(kOutputKindHdmi, 1, TimingOf(preferred));
  const ModeRequest request{preferred.h_active, preferred.v_active, 60, 4, 0};
  RunSteps(m.hdmiEnable(o, request));
  const sim::DisplaySignal s = m.signalOf(1);
  ASSERT_TRUE(s.signal) << s.reason;
  EXPECT_EQ(s.timing.h_active, 1920);
  // The clock may be off by one part in ten thousand, about 15 kHz at 148500 kHz, so the PLL need
  // not hit the requested value exactly.
  EXPECT_NEAR(s.pixel_khz, preferred.pixel_khz, preferred.pixel_khz * 1e-4);
}

TEST(MonitorTimings, ContinuousFrequencyMonitorLocksInsideItsRangeLimits) {
  REQUIRE_REAL_EDIDS();
  // The DVI monitor declares continuous frequency with 49-75 Hz, 31-80 kHz and
  // 170 MHz; the 640x480 built-in timing runs at 63 Hz and 32.1 kHz.
  const std::vector<uint8_t> edid = RealEdid("409-dmo-dvi-1680x1050.bin");
  std::vector<uint8_t> fixedFrequency = edid;
  // Bit 0 of byte 24 is the continuous-frequency flag of EDID 1.4. It is cleared in a copy, so the
  // last row differs from the first only in its EDID.
  fixedFrequency[24] &= ~1u;
  sim::VideoTiming interlaced = vga;
  interlaced.interlaced = true;
  struct Case {
    const char* name;
    const std::vector<uint8_t>* edid;
    sim::VideoTiming timing;
    // The rates follow from this clock, not from timing.pixel_khz. 23000 / 784 is 29.3 kHz while
    // 57.6 Hz is still in range; 30500 / 784 / 509 is 76.4 Hz while 38.9 kHz is still in range.
    // Each of these two rows thus breaks a single limit.
    double pixel_khz;
    bool accepted;
  } cases[] = {
      {"640x480 at 63 Hz", &edid, vga, 25180, true},
      {"line rate below 31 kHz", &edid, vga, 23000, false},
      {"frame rate above 75 Hz", &edid, vga, 30500, false},
      {"interlaced", &edid, interlaced, 25180, false},
      {"fixed-frequency monitor", &fixedFrequency, vga, 25180, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim::withinRangeLimits(*c.edid, c.timing, c.pixel_khz), c.accepted);
  }
  // Without a whole base block there are no limits to lock to, so even the timing accepted in the
  // first row is refused.
  EXPECT_FALSE(sim::withinRangeLimits(std::vector<uint8_t>(edid.begin(), edid.begin() + 100), vga, 25180));
}

TEST(MonitorTimings, MonitorWithoutEdidLocksInsideTheDesktopSyncRanges) {
  const sim::VideoTiming uhd = *sim::standardTiming("3840x2160@60");
  const sim::VideoTiming hd = *sim::standardTiming("1920x1080@60");
  struct Case {
    const char* name;
    sim::VideoTiming timing;
    // As above, the two refused 640x480 rows miss one limit each: 23000 kHz gives 29.3 kHz at 57.6
    // Hz, and 31000 kHz gives 77.7 Hz at 39.5 kHz.
    double pixel_khz;
    bool accepted;
  } cases[] = {
      {"640x480 at 63 Hz", vga, 25180, true},
      {"1920x1080 at 60 Hz", hd, 148500, true},
      {"line rate below 30 kHz", vga, 23000, false},
      {"frame rate above 76 Hz", vga, 31000, false},
      {"beyond single-link TMDS", uhd, double(uhd.pixel_khz), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sim::withinSyncRanges(sim::kMonitorWithoutEdidRanges, c.timing, c.pixel_khz), c.accepted);
  }
}

TEST(MonitorTimings, RealDviMonitorShowsTheBuiltIn640x480) {
  // Every variant runs a DVI monitor whose pixel clock no PLL row holds at the
  // built-in 640x480; a multisync monitor must show it.
  REQUIRE_REAL_EDIDS();
  const std::string file = support::RealEdid("409-dmo-dvi-1680x1050.bin").string();
  ModesetMachine m(1, json::array({{{"port", 1}, {"kind", "dvi"}, {"display", {{"kind", "dvi"}, {"edid", {{"file", file}}}}}}}),
                   json::object());
  TestOutput o(kOutputKindDvi, 1, TimingOf(vga));
  // DVI outputs are lit by the same step list as HDMI ones; the requested size equals the active
  // size of the timing, so no scaling is involved.
  RunSteps(m.hdmiEnable(o, ModeRequest{640, 480, 60, 4, 0}));
  const sim::DisplaySignal s = m.signalOf(1);
  ASSERT_TRUE(s.signal) << s.reason;
  EXPECT_EQ(s.timing.h_active, 640);
}

}  // namespace
}  // namespace modesettest
