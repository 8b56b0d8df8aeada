// Compression for eDP and DSI panels: the derived slice geometry and
// rate-control values, the engines and the PPS the panel receives, judged by
// the simulated panel's decoder checks.
#include <array>
#include <vector>

#include "config_table/panel_records.h"
#include "links/dsc.h"
#include "links/dsc_caps.h"
#include "sim/display/dsi_host_model.h"
#include "sim/sinks/dsc_sink.h"
#include "state/display_output.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"

namespace {

using Caps = std::array<uint8_t, 16>;

// A 4K eDP panel's capability bytes: DSC, 2 slices per line, line buffer
// depth 8, block prediction, at most 8 bpp, RGB, 8 bits per component.
Caps PanelCaps(uint8_t slices = 0x02, uint8_t bppLow = 0x80) {
  // Bytes not set here stay zero. Callers change single entries after the call, such as [0x9] for
  // the RGB bit or [0] for DSC support itself.
  Caps c{};
  c[0x0] = 0x01;
  c[0x1] = 0x11;
  c[0x3] = 0x0F;
  // A bit mask, not a count: 0x01 offers one slice per line, 0x02 two, and the 0x0B used further
  // down adds the bit for four.
  c[0x4] = slices;
  c[0x5] = 0x08;
  c[0x6] = 0x01;
  // Counted in sixteenths of a bit per pixel: 0x80 is 128 / 16 = 8 bpp, and the 0x70 of the
  // refusal test is 112 / 16 = 7 bpp.
  c[0x7] = bppLow;
  c[0x9] = 0x01;
  c[0xA] = 0x02;
  return c;
}

// Fixture holding an output whose compression settings are decoded from capability bytes. A test
// calls the driver on output_, then asks panelFindings() whether the simulated panel would accept
// what reached the registers.
class DscTest : public support::RigTest {
 protected:
  void SetUp() override { setUpPanel(3840, 2160, 533250, PanelCaps()); }

  // May be called again within a test, as the case loops do. It replaces the panel and output
  // records, so values derived for one case cannot satisfy the next; changes to panel_ or output_
  // therefore belong after this call.
  void setUpPanel(uint32_t width, uint32_t height, uint32_t clockKHz, const Caps& caps) {
    support::RigConfig config;
    build(config);
    panel_ = PanelRecord{};
    DscDecodeEdpSinkCaps(caps.data(), &panel_.Dsc);
    // Kept so that panelFindings() judges the stream against the very bytes the driver's settings
    // were decoded from.
    caps_ = caps;
    output_ = DisplayOutput{};
    output_.Signature = kDisplayOutputSignature;
    output_.OutputKind = kOutputKindEdp;
    output_.PortNumber = 0;
    output_.Pipe = 0;
    output_.Transcoder = 0;
    output_.Timing.HorizontalActive = width;
    output_.Timing.VerticalActive = height;
    output_.Timing.PixelClockKHz = clockKHz;
    // Points at the member, so later edits such as setting SegmentedPanel reach the driver without
    // passing the record again.
    output_.KindRecord = &panel_;
    output_.KindRecordSize = sizeof(panel_);
  }

  // What the panel makes of the stream on transcoder 0 / pipe 0, carried by
  // a 4-lane 8.1 Gbit/s link (8b/10b).
  std::vector<std::string> panelFindings(uint64_t linkKbps = 4ull * 8100000 * 8 / 10) {
    // An empty result means the panel accepts the stream. A missing packet or a wrong header does
    // not end the check; the decoder's findings are added after it.
    const sim::DscPpsPacket packet = sim::ReadDscPpsPacket(bus(), 0);
    std::vector<std::string> out;
    if (!packet.sent) out.push_back("no PPS packet sent");
    if (packet.header != 0x007F1000) out.push_back("PPS packet header");
    const sim::DscPps pps = sim::DecodeDscPps(packet.pps);
    sim::DscPanelCaps caps;
    caps.bytes = caps_;
    // The default link carries 25,920,000 kbit/s, well above the 533250 x 8 = 4,266,000 that the 8
    // bpp stream needs, so a rate finding appears only when a test passes a slower link.
    for (auto& s : sim::CheckDscStream(pps, caps, {output_.Timing.HorizontalActive, output_.Timing.VerticalActive,
                                                    output_.Timing.PixelClockKHz, linkKbps}))
      out.push_back(s);
    // Compares the engines with the PPS, since a PPS that is valid by itself can still differ from
    // what the engines were programmed to produce.
    for (auto& s : sim::CheckDscEngines(pps, sim::ReadDscEngines(bus(), 0), output_.Timing.HorizontalActive))
      out.push_back(s);
    return out;
  }

  uint32_t engineReg(uint32_t offset) { return rig().reg(sim::dscmap::kEngineBase + offset); }

  Caps caps_{};
  PanelRecord panel_{};
  DisplayOutput output_{};
};

TEST_F(DscTest, WorkedRateControlValues) {
  struct Case {
    const char* name;
    uint32_t width, height;
    uint8_t slices;
    bool rgb;
    uint32_t sliceWidth, sliceHeight, chunk, initialScale, scaleDecrement, finalOffset, nfl, sliceBpg,
        scaleIncrement, decDelay;
  } cases[] = {
      // 8 bpp, 8 bpc, 1920 x 108 slices: 240 extra mux bits (from 246, or
      // 242 without RGB), groups of 640.
      {"3840x2160, 2 slices", 3840, 2160, 0x02, true, 1920, 108, 1920, 32, 26, 4336, 230, 68, 4257, 1216},
      {"1920x1080, 1 slice", 1920, 1080, 0x01, true, 1920, 108, 1920, 32, 26, 4336, 230, 68, 4257, 1216},
      {"without RGB", 3840, 2160, 0x02, false, 1920, 108, 1920, 32, 26, 4336, 230, 68, 4257, 1216},
  };
  // Worked for 1920 x 108 at 8 bpp: a chunk is 1920 x 8 / 8 = 1920 bytes, and 640 groups per line
  // / (32 - 8) gives a scale decrement of 26. The final offset is 8192 - 512 x 8 + 240 = 4336. The
  // extra mux bits drop from 246 or 242 to 240 because they must leave whole 48-bit mux words,
  // which is why RGB makes no difference here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Caps caps = PanelCaps(c.slices);
    caps[0x9] = c.rgb ? 1 : 0;
    setUpPanel(c.width, c.height, 533250, caps);
    // Geometry comes first because the rate-control values are worked out from the slice size. The
    // assertion stops the test before a failed derivation could be read as wrong numbers.
    ASSERT_EQ(DscDeriveConfig(&output_), EFI_SUCCESS);
    ASSERT_EQ(DscComputeRateControl(&output_), EFI_SUCCESS);
    const DscConfig& d = panel_.Dsc;
    EXPECT_EQ(d.SliceWidth, c.sliceWidth);
    EXPECT_EQ(d.SliceHeight, c.sliceHeight);
    EXPECT_EQ(d.SliceChunkSize, c.chunk);
    EXPECT_EQ(d.InitialScaleValue, c.initialScale);
    EXPECT_EQ(d.ScaleDecrementInterval, c.scaleDecrement);
    EXPECT_EQ(d.FinalOffset, c.finalOffset);
    // Rounded up: 12 extra first-line bits x 2048 / 107 remaining lines is 229.7, so 230. The
    // slice offset is rounded up too, from 67.8 to 68.
    EXPECT_EQ(d.NflBpgOffset, c.nfl);
    EXPECT_EQ(d.SliceBpgOffset, c.sliceBpg);
    EXPECT_EQ(d.ScaleIncrementInterval, c.scaleIncrement);
    EXPECT_EQ(d.InitialDecDelay, c.decDelay);
    EXPECT_EQ(d.InitialXmitDelay, 512u);
    // Thresholds are stored without their low six bits: 14 stands for 896 and 126 for 8064.
    EXPECT_EQ(d.RcBufThresh[0], 14u);
    EXPECT_EQ(d.RcBufThresh[13], 126u);
    EXPECT_EQ(d.RcRange[0][2], 2u);
    EXPECT_EQ(d.RcRange[14][2], 0x34u) << "-12 as 6-bit two's complement";
  }
}

TEST_F(DscTest, FourKPanelLightsCompressed) {
  ASSERT_EQ(DscEnable(&output_), EFI_SUCCESS);
  EXPECT_EQ(panel_.Dsc.EngineCount, 2u);
  const auto findings = panelFindings();
  // The streamed front() is evaluated only when the expectation fails, so an empty list is never
  // read.
  EXPECT_TRUE(findings.empty()) << findings.front();
  EXPECT_EQ(engineReg(sim::dscmap::kEnables), sim::dscmap::kEnableEngine0 | sim::dscmap::kEnableEngine1);
  EXPECT_EQ(engineReg(sim::dscmap::kControl), sim::dscmap::kControlTwoEngines);
  EXPECT_EQ(DscCompressedBpp(&output_), 8u);

  // The same stream on a link too slow for it is refused by the panel.
  const auto slow = panelFindings(1ull * 1620000 * 8 / 10);
  // 1,296,000 kbit/s is less than the 4,266,000 needed. The check for an empty list must stop the
  // test here, since back() below needs an element.
  ASSERT_FALSE(slow.empty());
  EXPECT_EQ(slow.back(), "compressed rate exceeds the link");

  EXPECT_EQ(DscDisable(&output_), EFI_SUCCESS);
  EXPECT_EQ(engineReg(sim::dscmap::kEnables), 0u);
  EXPECT_EQ(engineReg(sim::dscmap::kControl), 0u);
}

TEST_F(DscTest, EngineCountAndControlBits) {
  struct Case {
    const char* name;
    uint8_t slices;
    bool segmented;
    uint32_t control, enables;
  } cases[] = {
      {"one slice: one engine", 0x01, false, 0, sim::dscmap::kEnableEngine0},
      {"two slices", 0x02, false, sim::dscmap::kControlTwoEngines,
       sim::dscmap::kEnableEngine0 | sim::dscmap::kEnableEngine1},
      {"four slices", 0x0B, false, sim::dscmap::kControlTwoEngines,
       sim::dscmap::kEnableEngine0 | sim::dscmap::kEnableEngine1},
      {"segmented panel", 0x02, true, sim::dscmap::kControlDualLink,
       sim::dscmap::kEnableEngine0 | sim::dscmap::kEnableEngine1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setUpPanel(3840, 2160, 533250, PanelCaps(c.slices));
    // Set after setUpPanel(), which clears the record, and before DscEnable(), which reads it.
    // Both engines still run, but the control register holds the dual-link value instead of the
    // two-engine one.
    panel_.SegmentedPanel = c.segmented;
    ASSERT_EQ(DscEnable(&output_), EFI_SUCCESS);
    EXPECT_EQ(engineReg(sim::dscmap::kControl), c.control);
    EXPECT_EQ(engineReg(sim::dscmap::kEnables), c.enables);
    const auto findings = panelFindings();
    EXPECT_TRUE(findings.empty()) << findings.front();
  }
}

TEST_F(DscTest, PanelCheckCatchesAWrongPps) {
  ASSERT_EQ(DscEnable(&output_), EFI_SUCCESS);
  // One field off in the PPS the panel received.
  struct Case {
    const char* name;
    uint32_t word;  // PPS byte offset / 4
    uint32_t xorMask;
  } cases[] = {{"chunk size", 14 / 4, 0x00010000u}, {"slice bpg offset", 28 / 4, 0x01000000u},
               {"picture width", 8 / 4, 0x00000100u}, {"final offset", 32 / 4, 0x01000000u}};
  for (const Case& c : cases) {
    // The PPS follows a 4-byte header. For the chunk size, 14 / 4 is word 3, so the register lies
    // 4 + 12 = 16 bytes past the header, and the mask picks the byte within that word.
    const uint32_t at = sim::dscmap::kPpsHeader + 4 + 4 * c.word;
    const uint32_t good = rig().reg(at);
    bus().write32(at, good ^ c.xorMask);
    EXPECT_FALSE(panelFindings().empty()) << c.name;
    // Restoring the word and checking again shows that the finding came from this one field, and
    // gives the next case a valid PPS to start from.
    bus().write32(at, good);
    EXPECT_TRUE(panelFindings().empty()) << c.name;
  }
}

TEST_F(DscTest, Refusals) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint8_t slices;
    uint8_t bppLow;
  } cases[] = {
      {"HDMI output", kOutputKindHdmi, 0x02, 0x80},
      {"no slice count", kOutputKindEdp, 0x00, 0x80},
      {"7 bpp has no parameter set", kOutputKindEdp, 0x02, 0x70},
  };
  for (const Case& c : cases) {
    setUpPanel(3840, 2160, 533250, PanelCaps(c.slices, c.bppLow));
    // Overrides the eDP kind that setUpPanel() has just written, so the order matters.
    output_.OutputKind = c.kind;
    EXPECT_EQ(DscEnable(&output_), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(engineReg(sim::dscmap::kEnables), 0u) << c.name;
  }
  setUpPanel(3840, 2160, 533250, PanelCaps());
  failAllocation(1);
  // The panel is acceptable this time, so the different status shows that a pool failure is not
  // reported as an unsuitable panel.
  EXPECT_EQ(DscEnable(&output_), EFI_OUT_OF_RESOURCES);
}

TEST_F(DscTest, DsiPanelGetsThePpsAsPackets) {
  output_.OutputKind = kOutputKindDsi;
  output_.PortNumber = 8;
  ASSERT_EQ(DscEnable(&output_), EFI_SUCCESS);
  // Gives the host time to send what was queued; the packet log is read only after that.
  clock().advance(1000);
  const auto& log = machine().model<sim::DsiHostModel>("dsi_host")->packets();
  ASSERT_EQ(log.size(), 2u);
  // The parameter set goes first and the packet that switches compression on follows, so the
  // decoder has its parameters before compressed data can arrive.
  EXPECT_EQ(log[0].dataType, 0x0A);
  ASSERT_EQ(log[0].payload.size(), 128u);
  EXPECT_TRUE(log[0].checksumValid);
  EXPECT_EQ(log[1].dataType, 0x07);
  EXPECT_EQ(log[1].payload, (std::vector<uint8_t>{0x01, 0x00}));

  std::array<uint8_t, 128> pps{};
  // Relies on the size assertion above: a longer payload would run past the 128-byte array.
  std::copy(log[0].payload.begin(), log[0].payload.end(), pps.begin());
  sim::DscPanelCaps caps;
  caps.bytes = caps_;
  const auto findings = sim::CheckDscStream(sim::DecodeDscPps(pps), caps, {3840, 2160, 533250, 40000000});
  EXPECT_TRUE(findings.empty()) << findings.front();
  EXPECT_FALSE(sim::ReadDscPpsPacket(bus(), 0).sent) << "no DisplayPort packet for a DSI panel";
}

TEST_F(DscTest, PanelWithoutCompressionRunsUncompressed) {
  Caps caps = PanelCaps();
  // Clears only the support bit. The slice and bpp bytes still describe a usable stream, so the
  // zero rate below must follow from the flag.
  caps[0] = 0;
  setUpPanel(3840, 2160, 533250, caps);
  EXPECT_EQ(panel_.Dsc.DscEnabled, 0);
  EXPECT_EQ(DscCompressedBpp(&output_), 0u);
}

}  // namespace
