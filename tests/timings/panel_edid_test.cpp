// EDIDs built for panels without one, and segmented panels' EDID copies:
// the driver's own EDID checks accept them and they decode back (read
// independently) to the panel's timing.
#include <gtest/gtest.h>

#include "config_table/panel_timing.h"
#include "edid/edid_integrity.h"
#include "edid/panel_edid.h"
#include "modeset/timing_choice.h"
#include "support/edid_decode.h"
#include "timings/edid_reference.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

namespace ref = reference;

// A board timing record: clock kHz, ten 16-bit fields, flags (bit 7
// horizontal positive, bit 6 vertical positive).
Bytes TimingRecord(uint32_t clock, std::array<uint16_t, 10> f, uint8_t flags) {
  Bytes r(28, 0);
  for (int i = 0; i < 4; ++i) r[i] = uint8_t(clock >> (8 * i));
  for (int i = 0; i < 10; ++i) r[4 + 2 * i] = uint8_t(f[i]), r[5 + 2 * i] = uint8_t(f[i] >> 8);
  r[24] = flags;
  return r;
}

ref::Timing Expected(const DisplayTiming& t) {
  return ref::Timing{t.PixelClockKHz,          t.HorizontalActive,     t.HorizontalBlank,    t.HorizontalSyncOffset,
                     t.HorizontalSyncWidth,    t.VerticalActive,       t.VerticalBlank,      t.VerticalSyncOffset,
                     t.VerticalSyncWidth,      t.HorizontalSyncPolarity, t.VerticalSyncPolarity, false};
}

class PanelEdidTest : public ModesTest {
 protected:
  Bytes synthesized(DisplayOutput* o) { return Bytes(o->Edid, o->Edid + o->EdidSize); }
};

TEST_F(PanelEdidTest, OneBlockEdidOfAPanelTiming) {
  struct Case {
    const char* name;
    uint32_t kind, depth;
    Bytes record;
    uint8_t input, widthCm, heightCm;
  } cases[] = {
      {"eDP 1080p, 24 bpp, 344 x 194 mm", kOutputKindEdp, 24,
       TimingRecord(138700, {1920, 160, 48, 32, 1080, 31, 3, 5, 344, 194}, 0x40), 0xA0, 34, 19},
      {"DSI, 30 bpp, 345 x 215 mm rounds up", kOutputKindDsi, 30,
       TimingRecord(70000, {1200, 80, 40, 20, 1920, 24, 8, 4, 345, 215}, 0xC0), 0xB0, 35, 22},
      {"eDP without depth", kOutputKindEdp, 0, TimingRecord(25180, {640, 144, 8, 96, 480, 29, 2, 2, 0, 0}, 0x00), 0x80,
       0, 0},
      {"HDMI: 24 bpp, no image size", kOutputKindHdmi, 0,
       TimingRecord(148500, {1920, 280, 88, 44, 1080, 45, 4, 5, 500, 300}, 0xC0), 0xA0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOutput o(c.kind, {});
    ApplyPanelTiming(c.record.data(), &o->Timing);
    ASSERT_EQ(o->Timing.DescriptorFit, kDescriptorFits);
    const uint8_t key[10] = {0x09, 0xE5, 0x5F, 0x0B, 1, 2, 3, 4, 0x10, 0x1E};
    std::memcpy(o.panel.PanelEdidKey, key, 10);
    std::memcpy(o.panel.PanelParameters, "PANEL NAME 13", 13);
    o.panel.BitsPerPixel = c.depth;
    ASSERT_EQ(SynthesizePanelEdid(o.get()), EFI_SUCCESS);
    const Bytes e = synthesized(o.get());
    ASSERT_EQ(e.size(), 128u);
    EXPECT_EQ(o->EdidState, kEdidStatePresent);
    EXPECT_TRUE(EdidHeaderMatches(e.data(), e.size()));
    EXPECT_TRUE(ByteSumIsZero(e.data(), 128));
    EXPECT_TRUE(OverrideEdidAcceptable(e.data(), e.size()));
    EXPECT_EQ(e[18], 1);
    EXPECT_EQ(e[19], 4);
    EXPECT_EQ(e[20], c.input);
    EXPECT_EQ(e[21], c.widthCm);
    EXPECT_EQ(e[22], c.heightCm);
    EXPECT_EQ(e[126], 0);
    const ref::Timing back = ref::DecodeDtd(e.data() + 54);
    EXPECT_EQ(back, Expected(o->Timing));
    const bool panel = c.kind != kOutputKindHdmi;
    // The image size the panel gives; none (0) for an external output's timing.
    EXPECT_EQ(e[54 + 12] | (e[54 + 14] >> 4) << 8, panel ? int(o->Timing.HorizontalImageSizeMm) : 0);
    EXPECT_EQ(std::equal(key, key + 10, e.begin() + 8), panel);
    EXPECT_EQ(e[75] == 0xFC && std::equal(e.begin() + 77, e.begin() + 90, "PANEL NAME 13"), panel);
    // Range limits of the timing's own refresh and line rate.
    const uint32_t clock10k = o->Timing.PixelClockKHz / 10;
    const uint32_t ht = o->Timing.HorizontalActive + o->Timing.HorizontalBlank;
    const uint32_t vt = o->Timing.VerticalActive + o->Timing.VerticalBlank;
    EXPECT_EQ(e[93], 0xFD);
    EXPECT_EQ(e[95], uint8_t(clock10k * 10000 / (ht * vt)));
    EXPECT_EQ(e[96], uint8_t(clock10k * 10000 / (ht * vt) + 1));
    EXPECT_EQ(e[97], uint8_t(clock10k * 10 / ht));
    EXPECT_EQ(e[99], uint8_t(clock10k / 1000 + 1));
    EXPECT_EQ(Bytes(e.begin() + 100, e.begin() + 108), (Bytes{0x01, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}))
        << "range limits only, then the padding";
    EXPECT_EQ(Bytes(e.begin() + 38, e.begin() + 54), Bytes(16, 0x01)) << "unused standard timings";
    // And the driver's own parse takes the same timing back.
    DisplayTiming before = o->Timing;
    o->Timing = DisplayTiming{};
    ASSERT_EQ(ChooseTiming(o.get()), EFI_SUCCESS);
    EXPECT_EQ(Expected(o->Timing), Expected(before));
    PoolFree(o->Edid);
  }
}

TEST_F(PanelEdidTest, TimingBeyondADescriptorGoesIntoADisplayIdExtension) {
  gDriver.core.Clock.BootCoreClockMHz = 652;
  TestOutput o(kOutputKindEdp, {});
  // 3840x2160 at 60 Hz with a 4400-pixel blank: the blank does not fit 12 bits.
  ApplyPanelTiming(TimingRecord(1188000, {3840, 4400, 176, 88, 2160, 90, 8, 10, 600, 340}, 0x80).data(), &o->Timing);
  ASSERT_EQ(o->Timing.DescriptorFit, kDescriptorDoesNotFit);
  o.panel.BitsPerPixel = 30;
  // Compressed to 12 bits per pixel, four HBR3 lanes carry the 1188 MHz clock.
  o.panel.Dsc.DscEnabled = 1;
  o.panel.Dsc.BitsPerPixelX16 = 12 * 16;
  ASSERT_EQ(SynthesizePanelEdid(o.get()), EFI_SUCCESS);
  const Bytes e = synthesized(o.get());
  ASSERT_EQ(e.size(), 256u);
  EXPECT_TRUE(OverrideEdidAcceptable(e.data(), e.size()));
  EXPECT_EQ(e[126], 1);
  EXPECT_EQ(e[20], 0xB0) << "digital, 10 bits per colour";
  EXPECT_EQ(e[21], 60);
  EXPECT_EQ(e[22], 34);
  EXPECT_EQ(Bytes(e.begin() + 38, e.begin() + 54), Bytes(16, 0x01)) << "unused standard timings";
  EXPECT_EQ(ref::DecodeDtd(e.data() + 54), *ref::FindBuiltin(640, 480, 60)) << "a descriptor the base block can hold";
  EXPECT_EQ(e[75], 0xFC) << "the product name";
  EXPECT_EQ(e[24] & 0x01, 0) << "no continuous frequency without range limits";
  EXPECT_EQ(Bytes(e.begin() + 128, e.begin() + 130), (Bytes{0x70, 0x20}));
  EXPECT_NE(e[131], 0) << "a product type";
  // The DisplayID section (version byte through its checksum) sums to 0.
  const size_t payload = e[130];
  uint8_t sum = 0;
  for (size_t i = 129; i < 129 + 5 + payload; ++i) sum = uint8_t(sum + e[i]);
  EXPECT_EQ(sum, 0);
  // Its type VII block holds the timing.
  size_t at = 133;
  while (at < 133 + payload && e[at] != 0x22) at += 3 + e[at + 2];
  ASSERT_LT(at, 133 + payload);
  ASSERT_EQ(e[at + 2], 20);
  EXPECT_EQ(e[at + 3 + 3] & 0x80, 0x80) << "preferred";
  const ref::Timing back = ref::DecodeDisplayIdDetailed(e.data() + at + 3, 1);
  EXPECT_EQ(back, Expected(o->Timing));
  const DisplayTiming before = o->Timing;
  o->Timing = DisplayTiming{};
  TimingChoice choice{};
  ASSERT_EQ(ChooseTiming(o.get(), &choice), EFI_SUCCESS);
  EXPECT_EQ(choice.Source, TimingSource::DisplayId);
  EXPECT_EQ(Expected(o->Timing), Expected(before));
  PoolFree(o->Edid);
}

// Every EDID the driver synthesizes for a panel is valid E-EDID 1.4 by the
// reference decoder's conformity check, the one-block form and the form with
// a DisplayID extension alike. (An external output's board timing has no
// panel key, so no manufacturer: that EDID is not checked here.)
TEST_F(PanelEdidTest, SynthesizedEdidsPassTheReferenceCheck) {
  REQUIRE_EDID_DECODE();
  gDriver.core.Clock.BootCoreClockMHz = 652;
  struct Case {
    const char* name;
    uint32_t kind, depth;
    Bytes record;
    bool named;
  } cases[] = {
      {"eDP 1080p", kOutputKindEdp, 24, TimingRecord(138700, {1920, 160, 48, 32, 1080, 31, 3, 5, 344, 194}, 0x40), true},
      {"DSI portrait, 30 bpp", kOutputKindDsi, 30, TimingRecord(70000, {1200, 80, 40, 20, 1920, 24, 8, 4, 345, 215}, 0xC0),
       true},
      {"eDP without depth or name", kOutputKindEdp, 0, TimingRecord(25180, {640, 160, 16, 96, 480, 45, 10, 2, 0, 0}, 0x00),
       false},
      {"4K beyond a descriptor: DisplayID extension", kOutputKindEdp, 30,
       TimingRecord(1188000, {3840, 4400, 176, 88, 2160, 90, 8, 10, 600, 340}, 0x80), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOutput o(c.kind, {});
    ApplyPanelTiming(c.record.data(), &o->Timing);
    const uint8_t key[10] = {0x09, 0xE5, 0x5F, 0x0B, 1, 2, 3, 4, 0x10, 0x1E};
    std::memcpy(o.panel.PanelEdidKey, key, 10);
    if (c.named) std::memcpy(o.panel.PanelParameters, "PANEL NAME 13", 13);
    o.panel.BitsPerPixel = c.depth;
    ASSERT_EQ(SynthesizePanelEdid(o.get()), EFI_SUCCESS);
    const support::CommandResult check = support::CheckEdid(synthesized(o.get()), "synthesized-" + std::to_string(n++));
    EXPECT_EQ(check.status, 0) << check.out;
    PoolFree(o->Edid);
  }
}

TEST_F(PanelEdidTest, SynthesisReplacesTheEdidAndFailsClean) {
  TestOutput o(kOutputKindEdp, {});
  ApplyPanelTiming(TimingRecord(138700, {1920, 160, 48, 32, 1080, 31, 3, 5, 344, 194}, 0x40).data(), &o->Timing);
  o->Edid = rig().poolCopy(Bytes(128, 0x11));
  o->EdidSize = 128;
  o->EdidState = kEdidStatePresent;
  ASSERT_EQ(SynthesizePanelEdid(o.get()), EFI_SUCCESS);
  EXPECT_EQ(o->Edid[1], 0xFF);
  EXPECT_EQ(rig().liveBlocks(), 1u) << "the earlier EDID is released";
  rig().failAllocation(1);
  EXPECT_EQ(SynthesizePanelEdid(o.get()), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(o->Edid, nullptr);
  EXPECT_EQ(o->EdidSize, 0u);
  EXPECT_EQ(o->EdidState, kEdidStateNone);
  EXPECT_EQ(rig().liveBlocks(), 0u);
}

TEST_F(PanelEdidTest, SegmentedEdidCompletion) {
  struct Case {
    const char* name;
    uint8_t segments, overlap;
    std::vector<Dtd> descriptors;
    bool completed;
    uint32_t firstWidth;
  } cases[] = {
      {"2 x 1920 = 3840", 2, 0, {{13870, 1920, 160, 48, 32, 1080, 31, 3, 5}}, true, 3840},
      {"2 x (1921 - 1) with overlap", 2, 1, {{13870, 1921, 160, 48, 32, 1080, 31, 3, 5}}, true, 3840},
      {"2 x 2560 = 5120 does not fit", 2, 0, {{24150, 2560, 160, 48, 32, 1440, 41, 3, 5}}, false, 2560},
      {"a later descriptor too wide leaves every one", 2, 0,
       {{13870, 1920, 160, 48, 32, 1080, 31, 3, 5}, {24150, 2560, 160, 48, 32, 1440, 41, 3, 5}}, false, 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes e = BaseBlock();
    e[21] = 34, e[22] = 19;
    for (size_t i = 0; i < c.descriptors.size(); ++i) PutDtd(e, 54 + 18 * i, c.descriptors[i]);
    e[54 + 12] = 0x58, e[54 + 13] = 0xC2, e[54 + 14] = 0x10;  // 344 x 194 mm
    Seal(e);
    const Bytes original = e;
    PanelRecord panel{};
    panel.SegmentedPanel = 1, panel.SegmentCount = c.segments, panel.SegmentOverlap = c.overlap;
    CompleteSegmentedEdid(&panel, e.data(), uint32_t(e.size()));
    EXPECT_TRUE(ByteSumIsZero(e.data(), 128));
    if (!c.completed) {
      EXPECT_EQ(e, original);
      continue;
    }
    const ref::Timing before = ref::DecodeDtd(original.data() + 54), after = ref::DecodeDtd(e.data() + 54);
    EXPECT_EQ(after.ha, c.firstWidth);
    EXPECT_EQ(after.clockKHz, before.clockKHz * c.segments);
    EXPECT_EQ(after.hb, before.hb * c.segments);
    EXPECT_EQ(after.ho, before.ho * c.segments);
    EXPECT_EQ(after.hw, before.hw * c.segments);
    EXPECT_EQ(after.va, before.va);
    EXPECT_EQ(after.vb, before.vb);
    EXPECT_EQ(e[54 + 12] | (e[54 + 14] >> 4) << 8, 344 * c.segments);
    EXPECT_EQ(e[21], 34 * c.segments);
    EXPECT_EQ(e[22], 19);
    EXPECT_EQ(e[54 + 17], original[54 + 17]);
  }
}

}  // namespace
}  // namespace modes_test
