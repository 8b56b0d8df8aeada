// Mode lists of output pairs: the native size first, the built-in sizes
// inside it, the board's modes; the framebuffer limit, the HDMI/DVI PLL rule,
// panel borders and the failure paths.
#include <gtest/gtest.h>

#include "modeset/mode_list.h"
#include "modeset/timing_choice.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;

const Sizes kAllBuiltins = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},
                            {1280, 1024}, {1600, 1200}, {1920, 1080}, {1920, 1440}};

Bytes EdidWith(const Dtd& d) {
  Bytes e = BaseBlock();
  PutDtd(e, 54, d);
  return Seal(e);
}
const Dtd k2160p = {53325, 3840, 160, 48, 32, 2160, 62, 3, 5};
const Dtd k1080p = {14850, 1920, 280, 88, 44, 1080, 45, 4, 5};

class ModeListTest : public ModesTest {
 protected:
  struct Built {
    EFI_STATUS status;
    Sizes sizes;
    std::vector<uint32_t> arrangements;
  };
  Built build(DisplayOutput* first, DisplayOutput* second = nullptr) {
    OutputPair pair{};
    pair.First = first;
    pair.Second = second;
    Built b{BuildModeList(&pair), {}, {}};
    for (uint32_t i = 0; i < pair.ModeCount; ++i) {
      b.sizes.push_back({pair.ModeList[i].Width, pair.ModeList[i].Height});
      b.arrangements.push_back(pair.ModeList[i].Arrangement);
    }
    ReleaseModeList(&pair);
    return b;
  }
};

TEST_F(ModeListTest, NativeSizeThenEveryBuiltinSizeInsideIt) {
  TestOutput o(kOutputKindDp, EdidWith(k2160p));
  Sizes expected = {{3840, 2160}};
  expected.insert(expected.end(), kAllBuiltins.begin(), kAllBuiltins.end());
  EXPECT_EQ(build(o.get()).sizes, expected);
}

TEST_F(ModeListTest, WithoutAnyEdidThreeBuiltinSizesAndTheBoardModes) {
  // Output bit of external display index 0 is 4.
  setBoardModes({{1366, 768, 0x0004}, {1440, 900, 0x0004, false}, {1600, 900, 0x0040}, {1280, 800, 0xFFFF}});
  TestOutput o(kOutputKindHdmi, {});
  const Built b = build(o.get());
  EXPECT_EQ(b.status, EFI_SUCCESS);
  EXPECT_EQ(b.sizes, (Sizes{{640, 480}, {800, 600}, {1024, 768}, {1366, 768}, {1280, 800}}));
  EXPECT_EQ(b.arrangements, std::vector<uint32_t>(5, 1));
}

TEST_F(ModeListTest, BoardModesOnlyBelowTheNativeSizeAndNeverTwice) {
  setBoardModes({{1920, 1080, 0xFFFF}, {2560, 1080, 0xFFFF}, {1920, 1200, 0xFFFF}, {1600, 900, 0xFFFF},
                 {1600, 900, 0xFFFF}, {1280, 720, 0xFFFF}});
  TestOutput o(kOutputKindDp, EdidWith(k1080p));
  Sizes expected = {{1920, 1080}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1600, 900}};
  EXPECT_EQ(build(o.get()).sizes, expected);
}

TEST_F(ModeListTest, BoardModesMatchEveryOutputOfThePair) {
  // A clone pair of external indices 0 (bit 4) and 1 (bit 64).
  setBoardModes({{1600, 900, 0x0044}, {1366, 768, 0x0004}});
  TestOutput a(kOutputKindDp, EdidWith(k1080p)), b(kOutputKindHdmi, EdidWith(k1080p));
  b->DisplayIndex = 1;
  const Built built = build(a.get(), b.get());
  EXPECT_EQ(built.sizes.back(), (std::pair<uint32_t, uint32_t>{1600, 900}));
  EXPECT_EQ(std::count(built.sizes.begin(), built.sizes.end(), std::pair<uint32_t, uint32_t>{1366, 768}), 0);
}

TEST_F(ModeListTest, AnOutputWithoutEdidGivesNoNativeEntry) {
  TestOutput withEdid(kOutputKindDp, EdidWith({10800, 1280, 408, 48, 112, 1024, 42, 1, 3}));
  TestOutput without(kOutputKindHdmi, {});
  // The built-in sizes inside the other output's 1280x1024, that size itself
  // excepted: it would have been the native entry.
  EXPECT_EQ(build(withEdid.get(), without.get()).sizes, (Sizes{{640, 480}, {800, 600}, {1024, 768}, {1280, 720}}));
}

TEST_F(ModeListTest, ACloneNativeSizeIsTheSmallerOfBoth) {
  TestOutput big(kOutputKindDp, EdidWith(k2160p));
  TestOutput small(kOutputKindDp, EdidWith({10650, 1440, 464, 80, 152, 900, 34, 3, 6}));
  const Built b = build(big.get(), small.get());
  ASSERT_FALSE(b.sizes.empty());
  EXPECT_EQ(b.sizes.front(), (std::pair<uint32_t, uint32_t>{1440, 900}));
}

TEST_F(ModeListTest, FramebufferTooSmallForTheNativeSize) {
  // 3840x2160 needs 15360 x 2160 bytes (31.6 MiB); 12 MiB hold 1920x1440
  // (10.5 MiB) but not 2560x1600 (15.6 MiB). 1920x1440 takes the native
  // entry's place and is not offered twice.
  gDriver.core.GraphicsMemory.FramebufferSizeMiB = 12;
  setBoardModes({{2560, 1600, 0xFFFF}, {1680, 1050, 0xFFFF}});
  TestOutput o(kOutputKindDp, EdidWith(k2160p));
  EXPECT_EQ(build(o.get()).sizes, (Sizes{{1920, 1440}, {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024},
                                         {1600, 1200}, {1920, 1080}, {1680, 1050}}));
}

TEST_F(ModeListTest, BoardModesCountPaddedLines) {
  // 1 MiB: 960x272 (3840-byte lines) fits; 1001x261 fits only unpadded
  // (4004 x 261 bytes), not with lines padded to 4032 bytes.
  gDriver.core.GraphicsMemory.FramebufferSizeMiB = 1;
  setBoardModes({{1001, 261, 0xFFFF}, {960, 272, 0xFFFF}});
  TestOutput o(kOutputKindDp, EdidWith(k1080p));
  const Built b = build(o.get());
  EXPECT_EQ(std::count(b.sizes.begin(), b.sizes.end(), std::pair<uint32_t, uint32_t>{960, 272}), 1);
  EXPECT_EQ(std::count(b.sizes.begin(), b.sizes.end(), std::pair<uint32_t, uint32_t>{1001, 261}), 0);
  EXPECT_EQ(std::count(b.sizes.begin(), b.sizes.end(), std::pair<uint32_t, uint32_t>{1920, 1080}), 0)
      << "a native size no framebuffer holds, with no built-in size that fits, is not offered";
}

TEST_F(ModeListTest, HdmiAndDviTimingsThePllsCannotRun) {
  // 1680x1050 at 119.23 MHz is not a PLL clock; 2560x1440 at 241.5 MHz is.
  const Dtd odd = {11923, 1680, 160, 48, 32, 1050, 21, 3, 6};
  const Dtd pll = {24150, 2560, 160, 48, 32, 1440, 41, 3, 5};
  const Dtd oddFast = {26650, 2560, 160, 48, 32, 1440, 41, 3, 5};
  struct Case {
    const char* name;
    uint32_t kind, variant;
    Dtd dtd;
    uint32_t width, height;
  } cases[] = {
      {"HDMI, variant 1, below 148.5 MHz: 640x480", kOutputKindHdmi, 1, odd, 640, 480},
      {"DVI, variant 4: 640x480", kOutputKindDvi, 4, odd, 640, 480},
      {"HDMI above 148.5 MHz: 1920x1080", kOutputKindHdmi, 1, oddFast, 1920, 1080},
      // Every variant's PLLs refuse a clock outside the table.
      {"DVI, variant 2: 640x480", kOutputKindDvi, 2, odd, 640, 480},
      {"HDMI, variant 3: 640x480", kOutputKindHdmi, 3, odd, 640, 480},
      {"HDMI, variant 5, above 148.5 MHz: 1920x1080", kOutputKindHdmi, 5, oddFast, 1920, 1080},
      {"DVI, variant 2, a PLL clock: kept", kOutputKindDvi, 2, k1080p, 1920, 1080},
      {"DisplayPort: kept", kOutputKindDp, 1, odd, 1680, 1050},
      {"HDMI, a PLL clock: kept", kOutputKindHdmi, 1, pll, 2560, 1440},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gDriver.core.PlatformVariant = c.variant;
    TestOutput o(c.kind, EdidWith(c.dtd));
    UINT32 w = 0, h = 0, arrangement = 0;
    ASSERT_EQ(NativeSize(o.get(), &w, &h, &arrangement), EFI_SUCCESS);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.width, c.height));
    EXPECT_EQ(o->Timing.HorizontalActive, c.width);
    EXPECT_EQ(arrangement, 1u);
  }
}

TEST_F(ModeListTest, PanelBordersNarrowTheNativeSize) {
  TestOutput panel(kOutputKindEdp, EdidWith(k1080p));
  panel.panel.PanelBorders[0] = 10, panel.panel.PanelBorders[1] = 20;  // top, bottom
  panel.panel.PanelBorders[2] = 30, panel.panel.PanelBorders[3] = 40;  // left, right
  UINT32 w = 0, h = 0, arrangement = 0;
  ASSERT_EQ(NativeSize(panel.get(), &w, &h, &arrangement), EFI_SUCCESS);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1850u, 1050u));
  // Borders as wide as the panel leave nothing to show.
  panel.panel.PanelBorders[2] = 255, panel.panel.PanelBorders[3] = 255;
  TestOutput narrow(kOutputKindEdp, EdidWith({4000, 400, 80, 16, 32, 300, 20, 3, 4}));
  narrow.panel = panel.panel;
  EXPECT_EQ(build(narrow.get()).status, EFI_UNSUPPORTED);
}

// A choice that fails after decoding a timing it refused (a DisplayID timing
// above the output's limit, and no VESA timing to fall back on) leaves the
// output's own timing, the board's, as the native size.
TEST_F(ModeListTest, AFailedChoiceKeepsTheBoardTiming) {
  const DidTiming tooFast = {70000, 3840, 160, 48, 32, 2160, 62, 3, 5};
  TestOutput o(kOutputKindDp, DidSection(0x12, {DidBlock(0x03, DidDescriptor(tooFast))}), kEdidStateDisplayIdOnly);
  o->Timing.PixelClockKHz = 65000;
  o->Timing.HorizontalActive = 1024;
  o->Timing.VerticalActive = 768;
  ASSERT_NE(ChooseTiming(o.get()), EFI_SUCCESS) << "the fixture's choice must fail";
  o->Timing.PixelClockKHz = 65000;
  o->Timing.HorizontalActive = 1024;
  o->Timing.VerticalActive = 768;
  UINT32 w = 0, h = 0, arrangement = 0;
  ASSERT_EQ(NativeSize(o.get(), &w, &h, &arrangement), EFI_SUCCESS);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1024u, 768u));
  EXPECT_EQ(o->Timing.PixelClockKHz, 65000u) << "the refused timing stayed in the output";
}

TEST_F(ModeListTest, FailurePaths) {
  TestOutput o(kOutputKindDp, EdidWith(k1080p));
  UINT32 w, h, a;
  o->HiddenTile = 1;
  EXPECT_EQ(NativeSize(o.get(), &w, &h, &a), EFI_DEVICE_ERROR);
  EXPECT_EQ(NativeSize(nullptr, &w, &h, &a), EFI_DEVICE_ERROR);
  o->HiddenTile = 0;

  // A pair that has its list keeps it.
  OutputPair pair{};
  pair.First = o.get();
  ModeEntry existing{1, 2, 32, 1};
  pair.ModeList = &existing;
  pair.ModeCount = 1;
  EXPECT_EQ(BuildModeList(&pair), EFI_SUCCESS);
  EXPECT_EQ(pair.ModeList, &existing);

  // Without a table, or without memory for either list.
  pair.ModeList = nullptr;
  pair.ModeCount = 0;
  for (uint64_t nth : {1, 2}) {
    rig().failAllocation(nth);
    EXPECT_EQ(BuildModeList(&pair), EFI_DEVICE_ERROR) << "allocation " << nth;
    EXPECT_EQ(pair.ModeList, nullptr);
    EXPECT_EQ(rig().liveBlocks(), 0u);
  }
  rig().failAllocation(0);
  gDriver.config.Table = nullptr;
  EXPECT_EQ(BuildModeList(&pair), EFI_DEVICE_ERROR);
}

}  // namespace
}  // namespace modes_test
