// EDIDs built for panels without one, and segmented panels' EDID copies:
// the driver's own EDID checks accept them and they decode back (read
// independently) to the panel's timing.
#include <gtest/gtest.h>

#include "config_table/panel_timing.h"
#include "edid/edid_integrity.h"
#include "edid/panel_edid.h"
#include "modeset/timing_choice.h"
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
       TimingRecord(148500, {1920, 280, 88, 44, 1080, 45, 4, 5, 500, 300}, 0xC0), 0xA0, 0xFF, 0xFF},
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
    EXPECT_EQ(e[54 + 12] | (e[54 + 14] >> 4) << 8, int(o->Timing.HorizontalImageSizeMm));
    const bool panel = c.kind != kOutputKindHdmi;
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
  EXPECT_EQ(e[20], 0);
  EXPECT_EQ(e[21], 0xFF);
  EXPECT_TRUE(std::all_of(e.begin() + 54, e.begin() + 126, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(Bytes(e.begin() + 128, e.begin() + 136), (Bytes{0x70, 0x20, 0x17, 0x00, 0x00, 0x22, 0x00, 0x14}));
  // The DisplayID section (version byte through its checksum) sums to 0.
  uint8_t sum = 0;
  for (size_t i = 129; i < 129 + 5 + 0x17; ++i) sum = uint8_t(sum + e[i]);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(e[136 + 3], 0x80);
  const ref::Timing back = ref::DecodeDisplayIdDetailed(e.data() + 136, 1);
  EXPECT_EQ(back, Expected(o->Timing));
  const DisplayTiming before = o->Timing;
  o->Timing = DisplayTiming{};
  TimingChoice choice{};
  ASSERT_EQ(ChooseTiming(o.get(), &choice), EFI_SUCCESS);
  EXPECT_EQ(choice.Source, TimingSource::DisplayId);
  EXPECT_EQ(Expected(o->Timing), Expected(before));
  PoolFree(o->Edid);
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
