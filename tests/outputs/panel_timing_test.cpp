// A board timing record as DisplayTiming: field order, polarities from the
// flags byte, and whether it fits an EDID detailed timing descriptor.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "config_table/panel_timing.h"

namespace {

// Feeds hand-made 28-byte timing records to ApplyPanelTiming and checks the resulting
// DisplayTiming. record() lays out the bytes, and the tests vary the flags or one numeric field at
// a time around a 1080p timing that fits. The edge cases pick their field by number, so the order
// of k1080p, the record and FitCase::field must stay the same.
struct FitCase {
  const char* name;
  size_t field;  // 0: pixel clock, 1..10: the 16-bit fields in record order
  uint32_t value;
  uint32_t wantFit;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

// Packs little-endian: clock in bytes 0 to 3, ten 16-bit fields in bytes 4 to 23, flags in byte
// 24. The last three bytes stay zero.
std::array<uint8_t, 28> record(uint32_t clock, std::array<uint16_t, 10> f, uint8_t flags) {
  std::array<uint8_t, 28> r{};
  for (int i = 0; i < 4; ++i) r[i] = uint8_t(clock >> (8 * i));
  for (int i = 0; i < 10; ++i) {
    r[4 + 2 * i] = uint8_t(f[i]);
    r[5 + 2 * i] = uint8_t(f[i] >> 8);
  }
  r[24] = flags;
  return r;
}

constexpr std::array<uint16_t, 10> k1080p = {1920, 280, 88, 44, 1080, 45, 4, 5, 527, 296};

TEST(ApplyPanelTiming, CopiesTheFieldsInRecordOrder) {
  DisplayTiming t{};
  // Both fields are preset so the test can tell a cleared field from an untouched one: Interlaced
  // must be reset, the aspect code kept.
  t.AspectRatioCode = 78;
  t.Interlaced = kTimingInterlaced;
  auto r = record(148500, k1080p, 0x40);
  ApplyPanelTiming(r.data(), &t);
  EXPECT_EQ(t.PixelClockKHz, 148500u);
  const uint32_t got[10] = {t.HorizontalActive, t.HorizontalBlank, t.HorizontalSyncOffset, t.HorizontalSyncWidth,
                            t.VerticalActive,   t.VerticalBlank,   t.VerticalSyncOffset,   t.VerticalSyncWidth,
                            t.HorizontalImageSizeMm, t.VerticalImageSizeMm};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], k1080p[i]) << i;
  EXPECT_EQ(t.Interlaced, 0);
  EXPECT_EQ(t.HorizontalSyncPolarity, kSyncPolarityNegative);
  EXPECT_EQ(t.VerticalSyncPolarity, kSyncPolarityPositive);
  EXPECT_EQ(t.DescriptorFit, kDescriptorFits);
  EXPECT_EQ(t.AspectRatioCode, 78u);  // not the record's business
}

TEST(ApplyPanelTiming, PolaritiesFromFlagBits7And6) {
  struct Case {
    uint8_t flags;
    uint32_t h, v;
  };
  // Bit 7 drives horizontal and bit 6 vertical polarity; set gives 2, clear gives 1. 0x3F sets all
  // the lower bits and must change neither.
  for (Case c : {Case{0x00, 1, 1}, Case{0x80, 2, 1}, Case{0x40, 1, 2}, Case{0xC0, 2, 2}, Case{0x3F, 1, 1}}) {
    DisplayTiming t{};
    auto r = record(148500, k1080p, c.flags);
    ApplyPanelTiming(r.data(), &t);
    EXPECT_EQ(t.HorizontalSyncPolarity, c.h) << int(c.flags);
    EXPECT_EQ(t.VerticalSyncPolarity, c.v) << int(c.flags);
  }
}

class DescriptorFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(DescriptorFit, AtTheEdgesOfTheDescriptorRanges) {
  const auto& c = GetParam();
  uint32_t clock = 148500;
  auto f = k1080p;
  if (c.field == 0) clock = c.value;
  else f[c.field - 1] = uint16_t(c.value);
  DisplayTiming t{};
  auto r = record(clock, f, 0);
  ApplyPanelTiming(r.data(), &t);
  EXPECT_EQ(t.DescriptorFit, c.wantFit);
}

// The limits follow the descriptor's bit widths: a 16-bit clock in 10 kHz steps ends at 655350
// kHz, 12-bit fields at 4095, horizontal sync at 1023 and vertical sync at 63.
INSTANTIATE_TEST_SUITE_P(
    Edges, DescriptorFit,
    ::testing::Values(FitCase{"ClockJustFits", 0, 655350, 1}, FitCase{"ClockTooHigh", 0, 655360, 2},
                      FitCase{"HActive4095", 1, 4095, 1}, FitCase{"HActive4096", 1, 4096, 2},
                      FitCase{"HBlank4096", 2, 4096, 2}, FitCase{"HSyncOffset1023", 3, 1023, 1},
                      FitCase{"HSyncOffset1024", 3, 1024, 2}, FitCase{"HSyncWidth1024", 4, 1024, 2},
                      FitCase{"VActive4096", 5, 4096, 2}, FitCase{"VBlank4095", 6, 4095, 1},
                      FitCase{"VSyncOffset63", 7, 63, 1}, FitCase{"VSyncOffset64", 7, 64, 2},
                      FitCase{"VSyncWidth64", 8, 64, 2}, FitCase{"HImage4096", 9, 4096, 2},
                      FitCase{"VImage4095", 10, 4095, 1}, FitCase{"VImage4096", 10, 4096, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
