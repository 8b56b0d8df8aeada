// Every built-in timing row is the VESA DMT or CTA-861 timing of its key, as
// a monitor's own tables hold it: same active size, same totals, the clock
// within the 10 kHz a descriptor can hold, and so the key's frame rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "edid/builtin_timings.h"
#include "edid/detailed_timing.h"
#include "sim/sinks/standard_timings.h"
#include "timings/edid_reference.h"

namespace {

TEST(BuiltinTimings, EachRowIsTheStandardTimingOfItsKey) {
  for (const modes_test::reference::Builtin& key : modes_test::reference::Builtins()) {
    SCOPED_TRACE(std::to_string(key.w) + "x" + std::to_string(key.h) + "@" + std::to_string(key.refresh));
    UINT8 dtd[kDetailedTimingSize] = {};
    ASSERT_EQ(LookupBuiltinTiming(key.w, key.h, key.refresh, dtd), EFI_SUCCESS);
    DisplayTiming t{};
    DecodeDetailedTiming(dtd, SegmentLayout{1, 0, FALSE}, &t);
    const uint32_t hTotal = t.HorizontalActive + t.HorizontalBlank, vTotal = t.VerticalActive + t.VerticalBlank;
    std::vector<sim::RasterTiming> standard;
    for (const sim::DmtTiming& d : sim::dmtTimings()) standard.push_back(d.timing);
    for (const sim::CtaVideoFormat& f : sim::ctaVideoFormats()) standard.push_back(f.timing);
    bool found = false;
    for (const sim::RasterTiming& s : standard) {
      if (s.interlaced || s.h_active != t.HorizontalActive || s.v_active != t.VerticalActive) continue;
      if (std::abs(s.frameHz() - key.refresh) > 0.5) continue;
      found = true;
      EXPECT_EQ(hTotal, s.h_total);
      EXPECT_EQ(vTotal, s.v_total);
      EXPECT_NEAR(double(t.PixelClockKHz), double(s.pixel_khz), 10.0);
      break;
    }
    EXPECT_TRUE(found) << "no DMT or CTA-861 timing of this size and rate";
    const double frameHz = double(t.PixelClockKHz) * 1000 / (double(hTotal) * vTotal);
    EXPECT_NEAR(frameHz, key.refresh, 0.5);
  }
}

}  // namespace
