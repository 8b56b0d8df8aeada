// The constant tables against the clock each row describes: the PLL ratio,
// divider and waveform a row programs must produce the row's frequency, and
// the row's code, rounded MHz and timer denominator must follow from that
// frequency.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "core/core_clock.h"
#include "core/core_clock_tables.h"

namespace {

struct Expectation {
  uint32_t keyMHz, code;
  uint64_t khz;
};

// Frequency code: twice the frequency less one MHz, rounded.
uint32_t CodeOf(uint64_t khz) { return uint32_t(((khz - 1000) * 2 + 500) / 1000); }

// Rounded MHz only reaches the firmware in variant-1 power level words, so it
// is checked for the clocks variant 1 runs.
void CheckRow(const std::string& where, const Expectation& e, bool hasTimerDenominator, uint32_t timerDenominator,
              bool sentRounded) {
  SCOPED_TRACE(where);
  EXPECT_EQ(e.keyMHz, e.khz / 1000) << "key is the integer MHz";
  if (sentRounded) {
    EXPECT_EQ(RoundedMHz(e.keyMHz), (e.khz + 999) / 1000) << "rounded MHz is the frequency rounded up";
  }
  EXPECT_EQ(e.code, CodeOf(e.khz));
  if (hasTimerDenominator) {
    ASSERT_EQ(e.khz * 25 % 10000, 0u);
    EXPECT_EQ(timerDenominator, e.khz * 25 / 10000) << "denominator is 2.5 x MHz";
  }
}

TEST(CoreClockTables, VariantRowsProduceTheirFrequency) {
  for (uint32_t variant = 1; variant <= 4; ++variant) {
    CoreClockTableRef table = CoreClockTableForVariant(variant);
    PllRatioTableRef ratios = PllRatioTableForVariant(variant);
    ASSERT_GT(table.Count, 0);
    for (uint8_t i = 0; i < table.Count; ++i) {
      const CoreClockRow& row = table.Rows[i];
      const std::string where = "variant " + std::to_string(variant) + " key " + std::to_string(row.KeyMHz) + " ref " +
                                std::to_string(row.RefClockKHz);
      uint32_t ratio = 0;
      for (uint8_t r = 0; r < ratios.Count; ++r)
        if (ratios.Rows[r].KeyMHz == row.KeyMHz) ratio = PllRatioForReference(ratios.Rows[r], row.RefClockKHz);
      ASSERT_NE(ratio, 0u) << where << ": no PLL ratio for the row's reference";
      const uint32_t divisor = 2 + (CoreClockDividerSelect(variant, row.KeyMHz) >> 22);
      const uint64_t khz = uint64_t(row.RefClockKHz) * ratio / divisor;
      uint32_t denominator = 0;
      const bool has = DerivedTimerDenominator(row.KeyMHz, &denominator);
      EXPECT_TRUE(has) << where;
      CheckRow(where, {row.KeyMHz, row.Code, khz}, has, denominator, variant == 1);
    }
  }
}

TEST(CoreClockTables, WaveformRowsGateTheFixedPll) {
  const WaveformRow* rows = WaveformTable();
  for (uint32_t i = 0; i < kWaveformTableRows; ++i) {
    const WaveformRow& row = rows[i];
    const uint64_t pllKHz = uint64_t(row.RefClockKHz) * row.PllRatio / (2 + (row.DividerSelect >> 22));
    const uint64_t khz = pllKHz * std::popcount(unsigned(row.Waveform)) / 16;
    CheckRow("waveform key " + std::to_string(row.KeyMHz), {row.KeyMHz, row.Code, khz}, true, row.TimerDenominator,
             true);
    if (i > 0) {
      EXPECT_GT(row.KeyMHz, rows[i - 1].KeyMHz) << "rows ascend, so the first fit is the smallest";
    }
  }
}

TEST(CoreClockTables, VariantFiveHasNoClockTables) {
  EXPECT_EQ(CoreClockTableForVariant(5).Count, 0);
  EXPECT_EQ(PllRatioTableForVariant(5).Count, 0);
  EXPECT_EQ(CoreClockDividerSelect(5, 172), kCoreClockDivideBy2);
}

}  // namespace
