// The timing choice on built EDIDs: the size and clock limits of the
// descriptor, DisplayID and established/standard paths, the aspect code, and
// the established and standard timing preferences.
#include <gtest/gtest.h>

#include "modeset/timing_choice.h"
#include "timings/edid_reference.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

// Builds small EDIDs that each put one rule of ChooseTiming at its edge, and reads from the choice
// which source won. Most tests place the candidate where it is tried first and this 1080p timing
// behind it, so a refusal shows up as a move to the fallback and not as an error. The established
// and standard cases leave out usable descriptors, which forces the last path. The choose helper
// covers plain outputs; tests that need panel settings create their own TestOutput and fill the
// panel before the call.
const Dtd k1080p = {14850, 1920, 280, 88, 44, 1080, 45, 4, 5};

class TimingChoiceTest : public ModesTest {
 protected:
  struct Chosen {
    EFI_STATUS status;
    TimingChoice choice;
    DisplayTiming timing;
  };
  // The output lives only for this call, so its timing is copied into the result before it goes
  // away.
  Chosen choose(const Bytes& edid, uint32_t kind = kOutputKindDp, uint32_t state = kEdidStatePresent) {
    TestOutput o(kind, edid, state);
    Chosen c{};
    c.status = ChooseTiming(o.get(), &c.choice);
    c.timing = o->Timing;
    return c;
  }
};

TEST_F(TimingChoiceTest, DescriptorLimitsOfSizeAndClock) {
  // The first descriptor is the candidate, the second 1080p; the limit is
  // 600,000 kHz.
  struct Case {
    const char* name;
    // The clock counts steps of 10 kHz: 60000 is exactly the 600,000 kHz limit and 60001 is
    // 600,010 kHz.
    Dtd first;
    uint32_t expectedIndex;
  } cases[] = {
      {"4095 tall is accepted", {30000, 1920, 160, 48, 32, 4095, 30, 3, 5}, 0},
      {"interlaced 2200 lines make 4400: refused", {30000, 1920, 160, 48, 32, 2200, 30, 3, 5, 0x9E}, 1},
      {"clock equal to the limit is accepted", {60000, 3840, 560, 176, 88, 2160, 90, 8, 10}, 0},
      {"clock one step above the limit is refused", {60001, 3840, 560, 176, 88, 2160, 90, 8, 10}, 1},
      {"a display descriptor (clock 0) is never chosen", {0, 3840, 560, 176, 88, 2160, 90, 8, 10}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes e = BaseBlock();
    // Bytes 54 and 72 are the first two of the base block's 18-byte descriptor slots, tried in
    // that order.
    PutDtd(e, 54, c.first);
    PutDtd(e, 72, k1080p);
    const Chosen r = choose(Seal(e));
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.choice.Source, TimingSource::Descriptor);
    EXPECT_EQ(r.choice.DescriptorIndex, c.expectedIndex);
    // Several candidates are 1920 wide like the fallback, so for them only the index above tells
    // the two apart.
    EXPECT_EQ(r.timing.HorizontalActive, c.expectedIndex == 0 ? c.first.ha : 1920u);
  }
}

TEST_F(TimingChoiceTest, SegmentedPanelWidthLimit) {
  // A descriptor holds at most 4095 pixels; a segmented panel's width is the
  // segment's times the segment count: 2 x 2560 = 5120 is accepted, 3 x 1707
  // = 5121 (overlap 1 keeps the width even) is not.
  struct Case {
    uint8_t segments, overlap;
    // The limit applies before the overlap is taken off: 3 segments of 1707 would leave (1707 - 1)
    // x 3 = 5118 columns, yet 5121 is what gets refused.
    uint32_t segmentWidth, expectedIndex;
  } cases[] = {{2, 0, 2560, 0}, {3, 1, 1707, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segmentWidth);
    Bytes e = BaseBlock();
    PutDtd(e, 54, {10000, c.segmentWidth, 160, 48, 32, 1440, 30, 3, 5});
    PutDtd(e, 72, {7425, 961, 140, 44, 22, 1080, 45, 4, 5});  // 961 + 1 even: usable with either overlap
    TestOutput o(kOutputKindEdp, Seal(e));
    o.panel.SegmentedPanel = 1, o.panel.SegmentCount = c.segments, o.panel.SegmentOverlap = c.overlap;
    TimingChoice choice{};
    ASSERT_EQ(ChooseTiming(o.get(), &choice), EFI_SUCCESS);
    EXPECT_EQ(choice.Source, TimingSource::Descriptor);
    EXPECT_EQ(choice.DescriptorIndex, c.expectedIndex);
    // The whole panel: every segment's columns but the overlap.
    EXPECT_EQ(o->Timing.HorizontalActive, c.expectedIndex == 0 ? 5120u : (961u - c.overlap) * c.segments);
    // Clock and horizontal blank grow with the segment count while the height stays. The fallback
    // on 3 segments gives (961 - 1) x 3 = 2880 columns, 222,750 kHz and 420 blank columns.
    EXPECT_EQ(o->Timing.PixelClockKHz, c.expectedIndex == 0 ? 200000u : 74250u * c.segments);
    EXPECT_EQ(o->Timing.HorizontalBlank, (c.expectedIndex == 0 ? 160u : 140u) * c.segments);
    EXPECT_EQ(o->Timing.VerticalActive, c.expectedIndex == 0 ? 1440u : 1080u);
  }
}

TEST_F(TimingChoiceTest, ASegmentNoWiderThanItsOverlapHasNoColumns) {
  Bytes e = BaseBlock();
  // 2 - 4 would wrap to a huge width in unsigned arithmetic. The width must come out as 0, and the
  // choice still succeeds.
  PutDtd(e, 54, {10000, 2, 160, 48, 32, 1440, 30, 3, 5});
  TestOutput o(kOutputKindEdp, Seal(e));
  o.panel.SegmentedPanel = 1, o.panel.SegmentCount = 2, o.panel.SegmentOverlap = 4;
  ASSERT_EQ(ChooseTiming(o.get()), EFI_SUCCESS);
  EXPECT_EQ(o->Timing.HorizontalActive, 0u);
}

TEST_F(TimingChoiceTest, TallestAcceptedHeightIs4320) {
  // 4320 lines do not fit a descriptor's 12 bits: an interlaced 2160-line
  // field gives 4320 (accepted), 2161 gives 4322 (refused).
  for (auto [va, index] : {std::pair<uint32_t, uint32_t>{2160, 0}, {2161, 1}}) {
    Bytes e = BaseBlock();
    PutDtd(e, 54, {30000, 1920, 160, 48, 32, va, 30, 3, 5, 0x9E});
    PutDtd(e, 72, k1080p);
    const Chosen r = choose(Seal(e));
    EXPECT_EQ(r.choice.DescriptorIndex, index) << va;
    // The 1080p fallback is progressive, so the flag is expected only when the first descriptor
    // wins.
    if (index == 0) {
      EXPECT_EQ(r.timing.Interlaced, kTimingInterlaced);
    }
  }
}

TEST_F(TimingChoiceTest, DisplayIdTimingLimits) {
  // A preferred type I timing; the EDID's own descriptor (1080p) is the
  // fallback when the DisplayID timing is refused.
  struct Case {
    const char* name;
    uint32_t clock10k;
    // Sixteen bits hold the full height, so 4320 lines can be tested directly, without
    // interlacing. Each refused row breaks one limit only, which leaves a single possible cause.
    uint16_t width, height;
    TimingSource source;
  } cases[] = {
      {"clock equal to the limit", 60000, 3840, 2160, TimingSource::DisplayId},
      {"clock above the limit", 60001, 3840, 2160, TimingSource::Descriptor},
      {"5120 wide", 30000, 5120, 1440, TimingSource::DisplayId},
      {"5121 wide", 30000, 5121, 1440, TimingSource::Descriptor},
      {"4320 tall", 30000, 2560, 4320, TimingSource::DisplayId},
      {"4321 tall", 30000, 2560, 4321, TimingSource::Descriptor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes base = BaseBlock();
    PutDtd(base, 54, k1080p);
    const Bytes section =
        DidSection(0x12, {DidBlock(0x03, DidDescriptor({c.clock10k, c.width, 160, 48, 32, c.height, 30, 3, 5}))});
    const Chosen r = choose(EdidWithDisplayId(base, section));
    ASSERT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.choice.Source, c.source);
    EXPECT_EQ(r.timing.HorizontalActive, c.source == TimingSource::DisplayId ? c.width : 1920u);
  }
}

TEST_F(TimingChoiceTest, AspectCodeComesFromTheFirstDescriptorOrTheImageSize) {
  struct Case {
    const char* name;
    uint32_t ha, va;  // first descriptor (0: a display descriptor)
    uint8_t revision, widthCm, heightCm;
    // 34 is the code of 1024x768 and also the result when no ratio matches or no image size can be
    // used.
    uint32_t code;
  } cases[] = {
      {"1920x1080", 1920, 1080, 4, 0, 0, 78},
      {"1280x1024", 1280, 1024, 4, 0, 0, 26},
      {"1680x1050", 1680, 1050, 4, 0, 0, 61},
      {"1024x768", 1024, 768, 4, 0, 0, 34},
      {"2560x1080 is none of the four", 2560, 1080, 4, 0, 0, 34},
      {"no descriptor, 1.4 image size 16:10", 0, 0, 4, 48, 30, 61},
      {"no descriptor, 1.3 image size is not used", 0, 0, 3, 48, 30, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes e = BaseBlock();
    e[19] = c.revision, e[21] = c.widthCm, e[22] = c.heightCm;
    if (c.ha != 0) PutDtd(e, 54, {14850, c.ha, 280, 88, 44, c.va, 45, 4, 5});
    // The rows without a first descriptor still take their timing from here, but expect 61 or 34
    // and not the 78 of 1920x1080: the second descriptor has no say in the aspect code.
    PutDtd(e, 72, k1080p);
    EXPECT_EQ(choose(Seal(e)).timing.AspectRatioCode, c.code);
  }
}

TEST_F(TimingChoiceTest, EstablishedAndStandardTimings) {
  // No usable descriptor: the choice falls to the established and standard
  // timings of the display's aspect ratio (from the 1.4 image size here).
  struct Case {
    const char* name;
    // In byte 35, 0x01 is 800x600 at 60 Hz and 0x20 is 640x480 at 60 Hz. The 0x21 row shows that
    // 640x480 is not tried after 800x600 is refused, although its clock would fit.
    uint8_t widthCm, heightCm, established35, established36;
    // The first byte is width / 8 - 31, so 169 is 1600, 209 is 1920 and 129 is 1280. The top bits
    // of the second give the ratio: 0x40 is 4:3, 0x80 is 5:4. {129, 0x40} is therefore 1280x960.
    std::vector<std::pair<uint8_t, uint8_t>> standard;
    // The pixel clock must stay below twice this value. 800x600 needs 40 MHz, so 20 refuses it and
    // 21 accepts it; 1280x1024 needs 108 MHz, so 54 refuses it and 55 accepts it.
    uint32_t bootCoreMHz;
    EFI_STATUS status;
    uint32_t width, height;
  } cases[] = {
      {"800x600 below the limit", 40, 30, 0x01, 0x00, {}, 21, EFI_SUCCESS, 800, 600},
      {"800x600 equal to the limit: refused, 1024x768", 40, 30, 0x01, 0x00, {}, 20, EFI_SUCCESS, 1024, 768},
      {"only the first established timing is a candidate", 40, 30, 0x21, 0x00, {}, 20, EFI_SUCCESS, 1024, 768},
      {"1280x1024 at 75 Hz runs its 60 Hz timing", 50, 40, 0x00, 0x01, {}, 300, EFI_SUCCESS, 1280, 1024},
      {"aspect differs: 1024x768", 48, 30, 0x00, 0x01, {}, 300, EFI_SUCCESS, 1024, 768},
      {"standard 1600x1200 of the display's 4:3", 40, 30, 0x01, 0x00, {{169, 0x40}}, 300, EFI_SUCCESS, 1600, 1200},
      {"standard 1920x1440 after a smaller one", 40, 30, 0x00, 0x00, {{169, 0x40}, {209, 0x40}}, 300, EFI_SUCCESS, 1920,
       1440},
      {"standard 1280x1024 equal to the limit", 50, 40, 0x00, 0x00, {{129, 0x80}}, 54, EFI_NOT_FOUND, 0, 0},
      {"standard 1280x1024 below the limit", 50, 40, 0x00, 0x00, {{129, 0x80}}, 55, EFI_SUCCESS, 1280, 1024},
      {"standard size without a built-in timing: 1024x768", 40, 30, 0x00, 0x00, {{129, 0x40}}, 300, EFI_SUCCESS, 1024, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDriver.core.Clock.BootCoreClockMHz = c.bootCoreMHz;
    Bytes e = BaseBlock();
    e[21] = c.widthCm, e[22] = c.heightCm, e[35] = c.established35, e[36] = c.established36;
    // Clears all eight standard timing slots, so that only the row's own entries count.
    for (int i = 0; i < 8; ++i) e[38 + 2 * i] = 0, e[39 + 2 * i] = 0;
    // When a row has both kinds, the standard timing wins: 1600x1200 is expected although 800x600
    // would also fit at 300 MHz.
    for (size_t i = 0; i < c.standard.size(); ++i) e[38 + 2 * i] = c.standard[i].first, e[39 + 2 * i] = c.standard[i].second;
    const Chosen r = choose(Seal(e));
    ASSERT_EQ(r.status, c.status);
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(r.choice.Source, TimingSource::EstablishedStandard);
    // The reference is the 60 Hz timing even for the row whose EDID names 75 Hz.
    const auto expected = reference::FindBuiltin(c.width, c.height, 60);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(r.timing.HorizontalActive, c.width);
    EXPECT_EQ(r.timing.VerticalActive, c.height);
    EXPECT_EQ(r.timing.PixelClockKHz, expected->clockKHz);
    EXPECT_EQ(r.timing.HorizontalSyncPolarity, expected->hPolarity);
    EXPECT_EQ(r.timing.VerticalSyncPolarity, expected->vPolarity);
    EXPECT_EQ(r.timing.HorizontalBlank, expected->hb);
  }
}

TEST_F(TimingChoiceTest, WithoutDataTheChoiceFails) {
  TestOutput none(kOutputKindHdmi, {});
  EXPECT_EQ(ChooseTiming(none.get()), EFI_DEVICE_ERROR);
  EXPECT_EQ(ChooseTiming(nullptr), EFI_DEVICE_ERROR);
  // A base block cut short is not read past its end.
  const Bytes base = BaseBlock();
  // 100 bytes keep the first two descriptors whole and cut the third, which spans bytes 90 to 107.
  // The error differs from the one for an output with no EDID at all.
  const Bytes shortEdid(base.begin(), base.begin() + 100);
  EXPECT_EQ(choose(shortEdid).status, EFI_NOT_FOUND);
}

}  // namespace
}  // namespace modes_test
