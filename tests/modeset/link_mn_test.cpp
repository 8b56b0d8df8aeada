// DisplayPort M/N for every link rate, lane count and depth a stream can run
// at, at 148.5 MHz (1080p60) and 533.25 MHz (2160p60 reduced blanking): the
// simulator's reading of the registers gives back the pixel clock and the
// data ratio the DisplayPort definition of M/N asks for, within the rounding
// of the programmed values (one unit of each M).
#include <gtest/gtest.h>

#include <cmath>

#include "modeset/modeset_rig.h"
#include "sim/scanout/engine_map.h"
#include "state/panel_record.h"

namespace modesettest {
namespace {

using namespace sim::engine;

TEST(LinkMN, RatiosMatchTheStreamOnEveryLinkTheDepthFits) {
  ModesetMachine m(2, json::array());
  const UINT32 rates[] = {162000, 270000, 540000, 810000};
  const UINT32 laneCounts[] = {1, 2, 4};
  const UINT32 depths[] = {18, 24, 30, 36};
  const UINT32 pixels[] = {148500, 533250};
  int checked = 0;
  for (UINT32 pixel : pixels)
    for (UINT32 symbol : rates)
      for (UINT32 lanes : laneCounts)
        for (UINT32 bpp : depths) {
          if (uint64_t(lanes) * symbol * 8 / bpp < pixel) continue;  // the stream does not fit this link
          SCOPED_TRACE(testing::Message() << pixel << " kHz, " << bpp << " bpp, " << lanes << " x " << symbol);
          DisplayTiming timing{};
          timing.PixelClockKHz = pixel;
          TestOutput o(kOutputKindDp, 0, timing);
          ModesetMachine::SetCurrent(&o.output);
          ProgramLinkMN(&o.output, pixel, symbol, lanes, bpp);
          const sim::DpMN mn{m.reg(kTransBlock + kDataM), m.reg(kTransBlock + kDataN), m.reg(kTransBlock + kLinkM),
                             m.reg(kTransBlock + kLinkN)};
          EXPECT_EQ(mn.data_m >> 25, 63u) << "transfer unit";
          const std::optional<sim::DpStream> s = sim::dpStreamOf(mn, {symbol, lanes}, bpp);
          ASSERT_TRUE(s);
          EXPECT_NEAR(s->pixel_khz, pixel, double(symbol) / (mn.link_n & kMNValueMask));
          // Data M is truncated (one unit of data N); the expected ratio
          // inherits link M's truncation (one unit of link N) through the
          // pixel clock.
          const double rounding = 1.0 / (mn.data_n & kMNValueMask) + bpp / (8.0 * lanes * (mn.link_n & kMNValueMask));
          EXPECT_NEAR(s->data_ratio, s->expected_data_ratio, rounding);
          EXPECT_LE(s->data_ratio, 1.0);
          ++checked;
        }
  // Links that carry the stream (lanes x symbol clock x 8 >= pixel x bpp):
  // at 148.5 MHz 31 of the 48, at 533.25 MHz 9 (2 x 8.1 up to 24 bpp,
  // 4 x 5.4 up to 30, 4 x 8.1 all four).
  EXPECT_EQ(checked, 31 + 9);
}

// Down-spread runs the link 0.25 % slow: link and data M carry the pixel
// clock raised by that much, so the monitor sees the stream rate unchanged
// relative to the link.
TEST(LinkMN, DownspreadRaisesThePixelClockByAQuarterPercent) {
  ModesetMachine m(2, json::array());
  DisplayTiming timing{};
  timing.PixelClockKHz = 148500;
  TestOutput o(kOutputKindDp, 0, timing);
  o.port.DownspreadEnabled = 1;
  ModesetMachine::SetCurrent(&o.output);
  ProgramLinkMN(&o.output, 148500, 270000, 4, 24);
  // P = 1,488,712 (x10 kHz units): link M = P x 2^19 / 2,700,000.
  EXPECT_EQ(m.reg(kTransBlock + kLinkM), uint32_t(1488712ull * (1u << 19) / 2700000));
  EXPECT_EQ(m.reg(kTransBlock + kDataM) & kDataMValueMask, uint32_t((24ull * 1488712 * (1u << 23)) / (4 * 2700000ull) >> 3));
}

// An eDP panel whose PLL runs down-spread (the panel record's flag, set by
// its probe) gets the same raised M/N: without it the stream would run
// 0.25 % fast against the slowed link.
TEST(LinkMN, EdpPanelDownspreadIsCarriedInTheMN) {
  ModesetMachine m(2, json::array());
  DisplayTiming timing{};
  timing.PixelClockKHz = 148500;
  for (const bool spread : {false, true}) {
    SCOPED_TRACE(spread);
    DisplayOutput output{};
    PanelRecord panel{};
    panel.DownspreadEnabled = spread ? 1 : 0;
    output.Signature = kDisplayOutputSignature;
    output.OutputKind = kOutputKindEdp;
    output.AcpiDisplayType = kAcpiDisplayInternalPanel;
    output.Timing = timing;
    output.KindRecord = &panel;
    output.KindRecordSize = sizeof panel;
    ModesetMachine::SetCurrent(&output);
    ProgramLinkMN(&output, 148500, 270000, 4, 24);
    const uint64_t p = spread ? 1488712 : 1485000;
    EXPECT_EQ(m.reg(kTransBlock + kLinkM), uint32_t(p * (1u << 19) / 2700000));
  }
}

}  // namespace
}  // namespace modesettest
