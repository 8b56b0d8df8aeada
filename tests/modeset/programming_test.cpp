// Register programming of single operations where the documented values are
// exact: timing layouts, depth choice and link fit, watermarks and line time,
// plane layout and buffer shares, port tables, polarity, the lit-outputs
// record, vertical-blank waits and tiled-display joining. Registers are read
// back through the simulator's map.
#include <gtest/gtest.h>

#include "config_table/panel_records.h"
#include "modeset/modeset_rig.h"
#include "sim/scanout/engine_map.h"
#include "sim/sinks/edid_builder.h"

namespace modesettest {
namespace {

using namespace sim::engine;

// Address of register r in transcoder t's block; the default 0 serves the tests that run on
// transcoder 0. Pipe() does the same for pipe and plane registers, so Pipe(reg, n) also reaches
// plane n.
uint32_t Trans(uint32_t r, uint32_t t = 0) { return kTransBlock + kTransStride * t + r; }
uint32_t Pipe(uint32_t r, uint32_t p = 0) { return kPipeBlock + kPipeStride * p + r; }

// A zeroed output tied to its own panel record. KindRecord points into this same object, so a
// copied Panel would still refer to the record of the one it was copied from; build it in place
// and keep it alive while the output is in use.
struct Panel {
  DisplayOutput output{};
  PanelRecord panel{};
  explicit Panel(const DisplayTiming& timing, UINT32 kind = kOutputKindEdp) {
    output.Signature = kDisplayOutputSignature;
    output.OutputKind = kind;
    output.AcpiDisplayType = kAcpiDisplayInternalPanel;
    output.Timing = timing;
    output.KindRecord = &panel;
    output.KindRecordSize = sizeof panel;
  }
};

// The interlaced variant describes one field: 540 active plus 22 blank lines make 562, at half the
// 148500 kHz clock. Horizontal values stay those of the progressive timing, so both variants share
// the same expected horizontal registers.
DisplayTiming Timing1080(bool interlaced = false) {
  DisplayTiming t = TimingOf(*sim::standardTiming("1920x1080@60"));
  if (interlaced) {
    t.PixelClockKHz = 74250;
    t.VerticalActive = 540, t.VerticalBlank = 22, t.VerticalSyncOffset = 2, t.VerticalSyncWidth = 5;
    t.Interlaced = kTimingInterlaced;
  }
  return t;
}

// Runs on a variant 2 machine with no display attached. The operations take the current pipe,
// plane and transcoder from the global gDriver, so a test has to set these, directly or through
// SetCurrent, before it calls them.
class Programming : public testing::Test {
 protected:
  ModesetMachine m{2, json::array()};
  // Preset a register of the simulated engine as earlier firmware left it.
  void preset(uint32_t offset, uint32_t value) {
    // The write comes first and the log is cleared after it, so that a later look at the log or
    // its writes sees only what the operation under test did.
    m.bus().write32(offset, value);
    m.bus().clearLog();
  }
};

// Registers hold the start in the low half and the end in the high half, each minus one.
// Progressive: 1080 active plus 45 blank lines give 1125. Interlaced: 2 x (540 + 22) gives 1124,
// and sync runs from 2 x (540 + 2) = 1084 to 2 x (540 + 7) = 1094.
TEST_F(Programming, ProgressiveAndInterlacedTimingLayouts) {
  struct Case {
    const char* name;
    DisplayTiming timing;
    uint32_t vTotal, vSync, scan;
  } cases[] = {
      {"progressive", Timing1080(), (1080 - 1) | (1125 - 1) << 16, (1084 - 1) | (1089 - 1) << 16, 0},
      // Vertical values doubled: 1080 active of 1124 lines, sync 1084..1094.
      {"interlaced", Timing1080(true), (1080 - 1) | (1124 - 1) << 16, (1084 - 1) | (1094 - 1) << 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOutput o(kOutputKindHdmi, 1, c.timing);
    ModesetMachine::SetCurrent(&o.output);
    // Both scan bits start set, so the progressive case must clear them to 0 and the interlaced
    // case must replace 3 with 1 instead of adding to it.
    preset(Pipe(kTransConf), 0x3u << 21);
    ProgramTranscoderTiming(&o.output, &o.output.Timing);
    EXPECT_EQ(m.reg(Trans(kHTotal)), (1920u - 1) | (2200u - 1) << 16);
    // Blanking starts where the active area ends and runs to the end of the raster, so the blank
    // registers equal the total registers, here and for the vertical pair.
    EXPECT_EQ(m.reg(Trans(kHBlank)), m.reg(Trans(kHTotal)));
    EXPECT_EQ(m.reg(Trans(kHSync)), (2008u - 1) | (2052u - 1) << 16);
    EXPECT_EQ(m.reg(Trans(kVTotal)), c.vTotal);
    EXPECT_EQ(m.reg(Trans(kVBlank)), c.vTotal);
    EXPECT_EQ(m.reg(Trans(kVSync)), c.vSync);
    EXPECT_EQ((m.reg(Pipe(kTransConf)) >> 21) & 3, c.scan);
    if (c.scan == 1) {
      // The second field's sync is shifted by half a line from the sync start: 2007 - 2199 / 2 =
      // 2007 - 1099 = 908, with the division rounding down.
      EXPECT_EQ(m.reg(Trans(kVSyncShift)), (2008u - 1) - (2200u - 1) / 2);
    }
    // Line time from the doubled pixel clock when interlaced: 8000 x 2200 / 148500.
    const ModeRequest request{1920, 1080, 60, 4, 0};
    ComputeLineTimeAndWatermarks(&o.output, &request);
    // 8000 x 2200 / 148500 is 118.5, which ends up as 119 eighths of a microsecond (a line lasts
    // about 14.8 µs). Both layouts must agree, since doubling the interlaced 74250 kHz gives the
    // progressive clock.
    EXPECT_EQ(o.output.LineTime, 119u);
  }
}

// With two segments and no overlap the transcoder runs half of each horizontal value: 1920 becomes
// 960, 2200 becomes 1100, and sync 2008..2052 becomes 1004..1026.
TEST_F(Programming, SegmentedPanelRunsOneSegmentAndHalvesOnlyLinkM) {
  Panel p(Timing1080());
  p.panel.SegmentedPanel = 1, p.panel.SegmentCount = 2, p.panel.SegmentOverlap = 0;
  ModesetMachine::SetCurrent(&p.output);
  ProgramTranscoderTiming(&p.output, &p.output.Timing);
  EXPECT_EQ(m.reg(Trans(kHTotal)), (960u - 1) | (1100u - 1) << 16);
  EXPECT_EQ(m.reg(Trans(kHSync)), (1004u - 1) | (1026u - 1) << 16);
  ProgramLinkMN(&p.output, 148500, 270000, 4, 24);
  // Link M uses half the pixel clock, 74250 against a 270000 link, scaled by 2^19: 144179. Data M
  // below keeps the full 148500, as both segments' pixels still cross the link: 24 x 148500 / (4 x
  // 270000) = 3.3, scaled by 2^23 and divided by 8, gives 3460300.
  EXPECT_EQ(m.reg(Trans(kLinkM)), uint32_t(742500ull * (1u << 19) / 2700000));
  EXPECT_EQ(m.reg(Trans(kDataM)) & kDataMValueMask, uint32_t((24ull * 1485000 * (1u << 23)) / (4 * 2700000ull) >> 3));
}

// Bits per pixel and depth code from EDID, DisplayID, panel record and kind.
struct DepthCase {
  const char* name;
  UINT32 kind;
  UINT64 acpi;
  std::vector<uint8_t> edid;
  // 1 in the cases that carry an EDID, 0 in those without one; it is set apart from the pointer
  // and size.
  UINT32 edidState;
  UINT32 panelBpp;
  // Expected results. The codes pair with the depths as 18 to 1 and 24 to 2, and an undecided
  // depth gives 0 for both.
  UINT32 bpp, code;
};

// The revision matters as much as the depth: EDID 1.4 defines a bit depth in the digital input
// byte, while a 1.3 block has no such field, so the 6 given to Edid(3, 6) must not lower the
// result from 24.
std::vector<uint8_t> Edid(uint8_t revision, unsigned bpc, std::vector<uint8_t> extension = {}) {
  sim::EdidBuilder b;
  b.setVersion(1, revision).setDigital(bpc, sim::EdidBuilder::Interface::DisplayPort);
  if (!extension.empty()) b.addExtension(std::move(extension));
  return b.build();
}

// A DisplayID 1.x extension whose display parameters block (0x01) says
// `bpc` bits per colour in the high nibble of its byte 14 (bpc = 3 x n + 3 per
// pixel / 3); `claimed` overrides the block's payload length.
std::vector<uint8_t> DisplayIdExtension(uint8_t nibble, uint8_t claimed = 12) {
  // The block's 3 header bytes and 12 payload bytes fill the 15-byte section exactly, so the depth
  // byte at 5 + 14 = 19 is the section's last. Nibble 5 means 3 x 5 + 3 = 18 bits per pixel and
  // nibble 7 means 24. A claimed length of 40 overruns the section.
  std::vector<uint8_t> e(128, 0);
  e[0] = 0x70;
  e[1] = 0x12, e[2] = 15, e[3] = 0, e[4] = 0;  // section: version 1.2, 15 payload bytes
  e[5] = 0x01, e[6] = 0, e[7] = claimed;       // display parameters block
  e[5 + 14] = uint8_t(nibble << 4);
  return e;
}

class DepthChoice : public testing::TestWithParam<DepthCase> {};

// Both functions are asked about the same output, so the depth and its code are checked as a pair.
TEST_P(DepthChoice, BitsPerPixelAndCode) {
  const DepthCase& c = GetParam();
  DisplayOutput o{};
  PanelRecord panel{};
  o.OutputKind = c.kind;
  o.AcpiDisplayType = c.acpi;
  panel.BitsPerPixel = c.panelBpp;
  o.KindRecord = &panel;
  o.KindRecordSize = sizeof panel;
  // The output only borrows this buffer through a raw pointer, so the copy has to live until both
  // calls below have returned.
  std::vector<uint8_t> edid = c.edid;
  o.Edid = edid.empty() ? nullptr : edid.data();
  o.EdidSize = UINT32(edid.size());
  o.EdidState = c.edidState;
  EXPECT_EQ(ChooseBitsPerPixel(&o), c.bpp);
  EXPECT_EQ(ColorDepthCode(&o), c.code);
}

// The cases fix the precedence and the limits. Ten bits per colour is capped at 24, HDMI never
// goes below 24, and a DisplayID depth of 6 overrides the base block's 8. In the overrunning block
// nibble 7 would give 24, so the expected 18 can only come from the base EDID. Without an EDID,
// type 4 takes the panel record's 18, type 3 falls back to 24 and type 0 yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Modeset, DepthChoice,
    testing::Values(
        DepthCase{"Edid14TenBitsStaysAt24", kOutputKindDp, 3, Edid(4, 10), 1, 0, 24, 2},
        DepthCase{"Edid14SixBits", kOutputKindDp, 3, Edid(4, 6), 1, 0, 18, 1},
        DepthCase{"Edid13Gives24", kOutputKindDp, 3, Edid(3, 6), 1, 0, 24, 2},
        DepthCase{"HdmiSixBitsBecomes24", kOutputKindHdmi, 3, Edid(4, 6), 1, 0, 24, 2},
        DepthCase{"DisplayIdSixBits", kOutputKindDp, 3, Edid(4, 8, DisplayIdExtension(5)), 1, 0, 18, 1},
        // A block claiming more bytes than its section holds is not read;
        // the base EDID's 6 bits per colour are used.
        DepthCase{"DisplayIdBlockPastItsSection", kOutputKindDp, 3, Edid(4, 6, DisplayIdExtension(7, 40)), 1, 0, 18, 1},
        DepthCase{"PanelWithoutEdid", kOutputKindEdp, 4, {}, 0, 18, 18, 1},
        DepthCase{"ExternalWithoutEdid", kOutputKindDp, 3, {}, 0, 0, 24, 2},
        DepthCase{"UnknownDisplayType", kOutputKindDp, 0, {}, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// A stream fits when pixel clock x bpp is at most lanes x symbol clock x 8. 216000 x 24 equals 4 x
// 162000 x 8 = 5184000, so equality passes. 533250 x 24 = 12798000 exceeds 4 x 324000 x 8 =
// 10368000, but x 18 = 9598500 fits. When even 18 is too much, the call fails with 18 and its code
// left in the outputs.
TEST(LinkFit, StepsDownUntilTheStreamFits) {
  struct Case {
    const char* name;
    UINT32 pixel, lanes, symbol, startBpp;
    EFI_STATUS status;
    UINT32 bpp, code;
  } cases[] = {
      {"24 fits", 148500, 4, 162000, 24, EFI_SUCCESS, 24, 2},
      {"24 fits exactly", 216000, 4, 162000, 24, EFI_SUCCESS, 24, 2},
      {"24 drops to 18", 533250, 4, 324000, 24, EFI_SUCCESS, 18, 1},
      {"36 steps to 30", 148500, 4, 162000, 36, EFI_SUCCESS, 30, 4},
      {"nothing fits", 533250, 2, 270000, 24, EFI_UNSUPPORTED, 18, 1},
      {"start outside the list", 148500, 4, 810000, 20, EFI_UNSUPPORTED, 20, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayOutput o{};
    o.Timing.PixelClockKHz = c.pixel;
    // 9 is none of the expected depth codes, so finding it afterwards shows that the code was left
    // untouched. That is the case for a start of 20, which is refused for not being a listed depth
    // although the link has ample room.
    UINT32 bpp = c.startBpp, code = 9;
    EXPECT_EQ(FitLinkBandwidth(&o, c.lanes, c.symbol, &bpp, &code), c.status);
    EXPECT_EQ(bpp, c.bpp);
    EXPECT_EQ(code, c.code);
  }
}

// The expected block count is the watermark W plus one: 16 + 1 = 17 for one line, 3 x 16 + 1 = 49
// for three. In 0x1220 only the low byte 0x20 = 32 µs counts; in relaxed mode the same 32 is
// ignored and the default applies. The line time depends on the timing alone, so it stays 119.
TEST_F(Programming, WatermarksLineTimeAndLatency) {
  struct Case {
    const char* name;
    UINT32 latencyWord;
    BOOLEAN relaxed;
    UINT32 lineTime, lines, blocks;
  } cases[] = {
      // K = 16 blocks per line, 1 line covers 3 µs: W = 16.
      {"default latency", 0, FALSE, 119, 1, 17},
      {"relaxed ignores the word", 0x20, TRUE, 119, 1, 17},
      // 32 µs: N = ceil(32 x 148500 / 2,200,000) = 3 lines, W = 48.
      {"latency from the low byte", 0x1220, FALSE, 119, 3, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both globals are set in each case, so no case inherits the latency or mode of the one
    // before.
    gDriver.core.Clock.MemoryLatencyWord = c.latencyWord;
    gDriver.lifecycle.RelaxedHardwareMode = c.relaxed;
    TestOutput o(kOutputKindHdmi, 1, Timing1080());
    const ModeRequest request{1024, 768, 60, 4, 0};
    ComputeLineTimeAndWatermarks(&o.output, &request);
    EXPECT_EQ(o.output.LineTime, c.lineTime);
    EXPECT_EQ(o.output.WatermarkLines, c.lines);
    EXPECT_EQ(o.output.WatermarkBlocks, c.blocks);
  }
}

// Each register takes the last block in its high half and the first in its low half. Variant 1
// splits 0..0x7FF into 0..0x2A9, 0x2AA..0x553 and 0x554..0x7FF, and keeps the bits above each
// 11-bit field. Variant 2 keeps those above 12 bits, gives plane 0 the range 0..0x7FF and planes 1
// and 2 its halves. Variant 5 must leave the registers as they were.
TEST(PlaneBuffer, SharesPerVariantAddedToTheKeptBits) {
  struct Case {
    uint32_t variant;
    uint32_t expected[3];  // old value 0xFFFFFFFF
    bool dataBufferControl;
  } cases[] = {
      {1, {0xF800F800u + 0x02A90000u, 0xF800F800u + 0x055302AAu, 0xF800F800u + 0x07FF0554u}, false},
      {2, {0xF000F000u + 0x07FF0000u, 0xF000F000u + 0x03FF0000u, 0xF000F000u + 0x07FF0400u}, true},
      {5, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    ModesetMachine m(c.variant, json::array());
    m.core().machine().bus().poke(kDataBufferCtl, 0xC0000000u);
    for (UINT32 n = 0; n < 3; ++n) {
      m.bus().write32(Pipe(kPlaneBuffer, n), 0xFFFFFFFFu);
      gDriver.modeset.CurrentPlane = n;
      AllocatePlaneBuffer();
      EXPECT_EQ(m.reg(Pipe(kPlaneBuffer, n)), c.expected[n]) << "plane " << n;
    }
    // Variant 2 clears the two preset top bits and sets bits 28:26, and the three calls together
    // must still end in that value. On the other variants the preset has to survive.
    EXPECT_EQ(m.reg(kDataBufferCtl), c.dataBufferControl ? 0x1C000000u : 0xC0000000u);
  }
}

// The stride counts 64-byte units at 4 bytes per pixel, rounded up: 1024 x 4 / 64 = 64, while 1366
// x 4 / 64 = 85.4 becomes 86. The size register holds height - 1 above width - 1, so 768 and 1366
// give 0x02FF0555.
TEST_F(Programming, PlaneLayoutStrideSizeAndRotation) {
  struct Case {
    const char* name;
    UINT32 width, height, rotation;
    uint32_t stride, size, rotationBits;
  } cases[] = {
      {"1024x768", 1024, 768, 0, 64, 0x02FF03FF, 0},
      {"1366 wide", 1366, 768, 0, 86, 0x02FF0555, 0},
      {"panel upside down", 1024, 768, 180, 64, 0x02FF03FF, 2},
      {"panel on its side is scanned unrotated", 1024, 768, 90, 64, 0x02FF03FF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p(Timing1080());
    p.panel.Rotation = c.rotation;
    ModesetMachine::SetCurrent(&p.output);
    // Bits 27:23 start set, so the format and rotation are checked on a register that does not
    // begin at zero.
    preset(Pipe(kPlaneCtl), 0x0F800000u);
    const ModeRequest request{c.width, c.height, 60, 4, 0};
    ProgramPlaneLayout(&p.output, &request);
    ProgramPlaneSize(&p.output, &request);
    EXPECT_EQ(m.reg(Pipe(kPlaneStrideReg)), c.stride);
    EXPECT_EQ(m.reg(Pipe(kPlaneSize)), c.size);
    EXPECT_EQ((m.reg(Pipe(kPlaneCtl)) >> kPlaneFormatShift) & kPlaneFormatBits, kPlaneFormatXbgr8888);
    EXPECT_EQ(m.reg(Pipe(kPlaneCtl)) & kPlaneRotationBits, c.rotationBits);
  }
}

// Ports 3 and 4 break the numeric order in the select, buffer and power columns, so the values
// cannot be computed from the port number. The output runs on transcoder 1, hence Trans(kFuncCtl,
// 1) and the clock select register at +4. Lane fields hold the count minus one.
TEST_F(Programming, PortTablesLanesAndPower) {
  struct Case {
    UINT32 port;
    uint32_t select, clock, buffer, requestBit;
  } cases[] = {{0, 1, 1, 0x64000, 1}, {1, 2, 2, 0x64100, 3}, {2, 3, 3, 0x64200, 5}, {3, 8, 4, 0x64700, 15},
               {4, 4, 6, 0x64300, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    TestOutput o(kOutputKindDp, c.port, Timing1080(), 1);
    ModesetMachine::SetCurrent(&o.output);
    SelectTranscoderClock(&o.output);
    ProgramPortFunction(&o.output, 2);
    SetPortLanes(c.port, 2, TRUE);
    const uint32_t func = m.reg(Trans(kFuncCtl, 1));
    EXPECT_EQ((func >> kFuncPortShift) & kFuncPortBits, c.select);
    EXPECT_EQ((func >> kFuncModeShift) & kFuncModeBits, kModeDp);
    EXPECT_EQ((func >> kFuncLanesShift) & kFuncLanesBits, 1u) << "2 lanes";
    EXPECT_EQ(m.reg(kClockSelect + 4) >> kClockSelectShift, c.clock);
    EXPECT_EQ((m.reg(c.buffer) >> kBufferLanesShift) & kBufferLanesBits, 1u) << "2 lanes";
    EXPECT_NE(m.reg(c.buffer) & kBufferReversal, 0u);
    EXPECT_EQ(PowerUpPort(c.port), EFI_SUCCESS);
    // The mask covers the request bit and the bit just below it: port 3 with request bit 15 checks
    // bits 15 and 14. Both must be set after power-up and clear after power-down.
    EXPECT_EQ(m.reg(kPortPower) & (3u << (c.requestBit - 1)), 3u << (c.requestBit - 1));
    PowerDownPort(c.port);
    EXPECT_EQ(m.reg(kPortPower) & (3u << (c.requestBit - 1)), 0u);
  }
  EXPECT_EQ(PowerUpPort(12), EFI_DEVICE_ERROR) << "a port without power bits";
  // Ports 8 and 9 power as ports 0 and 1.
  EXPECT_EQ(PowerUpPort(9), EFI_SUCCESS);
  // Port 1's pair is bits 3:2, or 0xC. The loop powered port 1 down again, so the bits seen here
  // come from the call for port 9.
  EXPECT_EQ(m.reg(kPortPower) & 0xC, 0xCu);
  PowerDownPort(9);
  EXPECT_EQ(m.reg(kPortPower) & 0xC, 0u);
}

// Each register encodes the depth differently, and dithering is on for every code listed except 2.
// Code 0 stands for an undecided depth and must still give defined fields.
TEST_F(Programming, DepthCodeInPipePortAndStreamAttribute) {
  struct Case {
    UINT32 code;
    uint32_t pipeField, dither, portField, streamField;
  } cases[] = {{1, 2, 1, 2, 0}, {2, 0, 0, 0, 1}, {4, 1, 1, 1, 2}, {8, 3, 1, 3, 3}, {0, 0, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    gDriver.modeset.CurrentPipe = gDriver.modeset.CurrentTranscoder = 0;
    // All the depth bits start set, so a field that is merely ORed in would show.
    preset(Pipe(kPipeMisc), 0xEFu);  // dither off, the rest set
    preset(Trans(kFuncCtl), 0x00700000u);
    preset(Trans(kMsaMisc), 0xE0u);
    SetPipeColorDepth(c.code);
    SetPortFunctionDepth(c.code);
    SetStreamAttributeDepth(c.code);
    // For code 1 this is 2 << 5 | 1 << 4 | 3 = 0x53. Of the preset low nibble, bits 3:2 are
    // cleared and bits 1:0 survive.
    EXPECT_EQ(m.reg(Pipe(kPipeMisc)), (c.pipeField << 5) | (c.dither << 4) | 0x3u);
    EXPECT_EQ(m.reg(Trans(kFuncCtl)), c.portField << kFuncDepthShift);
    EXPECT_EQ(m.reg(Trans(kMsaMisc)), (c.streamField << 5) | 1u);
  }
}

// The third case gives a negative vertical polarity but no horizontal one. Both bits stay set, so
// one missing polarity is enough to leave the pair alone.
TEST_F(Programming, SyncPolarityUnspecifiedLeavesTheBits) {
  struct Case {
    UINT32 h, v;
    uint32_t bits;
  } cases[] = {{kSyncPolarityPositive, kSyncPolarityNegative, kFuncHPositive},
               {kSyncPolarityNegative, kSyncPolarityPositive, kFuncVPositive},
               {kSyncPolarityNotGiven, kSyncPolarityNegative, kFuncHPositive | kFuncVPositive}};
  for (const Case& c : cases) {
    preset(Trans(kFuncCtl), kFuncHPositive | kFuncVPositive);
    gDriver.modeset.CurrentTranscoder = 0;
    DisplayTiming t{};
    t.HorizontalSyncPolarity = c.h, t.VerticalSyncPolarity = c.v;
    SetSyncPolarity(&t);
    EXPECT_EQ(m.reg(Trans(kFuncCtl)) & (kFuncHPositive | kFuncVPositive), c.bits);
  }
}

// The plane moves the mask up by 8 bits: type 3, index 3 on plane 2 ends at 0x10 << 16. For index
// 7 on plane 2 the shift pushes bit 26 past the 32-bit register, so the expected mask is 0, as it
// is for display type 2.
TEST_F(Programming, ActiveOutputRecordMasksByTypeIndexAndPlane) {
  struct Case {
    UINT64 acpi, index;
    UINT32 plane;
    uint32_t mask;
  } cases[] = {{4, 0, 0, 0x08}, {4, 3, 0, 0x80}, {3, 0, 0, 0x04}, {3, 4, 1, 0x0200}, {3, 5, 0, 0x01000000},
               {3, 7, 2, 0x04000000u << 16}, {3, 3, 2, 0x100000}, {2, 0, 0, 0}};
  for (const Case& c : cases) {
    // Clears the previous case's record, so that each mask is seen alone.
    ClearActiveOutputs();
    DisplayOutput o{};
    o.AcpiDisplayType = c.acpi, o.DisplayIndex = c.index, o.Plane = c.plane;
    RecordActiveOutput(&o);
    EXPECT_EQ(m.reg(kActiveOutputs), c.mask) << c.acpi << "/" << c.index << "/" << c.plane;
  }
}

TEST_F(Programming, VerticalBlankWait) {
  gDriver.modeset.CurrentPipe = 0;
  // Masked (as at reset) nothing is reported: 500 polls of 1 ms.
  const uint64_t start = m.core().now();
  EXPECT_EQ(WaitForVblank(), EFI_TIMEOUT);
  EXPECT_EQ(m.core().now() - start, 500000u);
  gDriver.modeset.CurrentPipe = 3;
  EXPECT_EQ(WaitForVblank(), EFI_INVALID_PARAMETER);
  gDriver.lifecycle.RelaxedHardwareMode = TRUE;
  m.bus().clearLog();
  // The pipe is still the invalid 3 here. Relaxed mode has to succeed before the pipe is checked
  // and without touching a register.
  EXPECT_EQ(WaitForVblank(), EFI_SUCCESS);
  EXPECT_TRUE(m.bus().log().empty());
}

// Joining sets bit 24 + n for both pipes n of the pair: 0 and 1 give 0x03000000, 1 and 2 give
// 0x06000000. The driving output adds bit 28 when it shows the second tile. Only neighbouring
// pipes join, so 0 and 2 leave the field empty.
TEST_F(Programming, PipeJoiningOfTiledHalves) {
  uint8_t tile[kTileIdentitySize] = {1, 0, 0, 2, 1, 0, 0};
  uint8_t secondTile[kTileIdentitySize] = {1, 0, 0, 2, 1, 1, 0};
  struct Case {
    const char* name;
    uint8_t* identity;
    UINT8 hidden;
    UINT32 own, partner;
    uint32_t value;
  } cases[] = {
      {"hidden tile on 0 with partner 1", tile, 1, 0, 1, 0x3000000},
      {"hidden tile on 1 with partner 2", tile, 1, 1, 2, 0x6000000},
      {"driving tile on 1, partner on 0, second tile", secondTile, 0, 1, 0, 0x13000000},
      {"driving tile on 2, partner on 1", tile, 0, 2, 1, 0x6000000},
      {"pipes 0 and 2 are not joined", tile, 1, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DisplayOutput partner{};
    partner.Pipe = c.partner;
    DisplayOutput o{};
    o.TileIdentity = reinterpret_cast<TileIdentity*>(c.identity);
    o.HiddenTile = c.hidden;
    o.Pipe = c.own;
    o.PartnerPipe = c.partner;
    // A hidden tile has no partner pointer and must manage with the PartnerPipe number.
    o.TilePartner = c.hidden ? nullptr : &partner;
    gDriver.modeset.CurrentPipe = c.own;
    // The join bits start set and the low bits hold 5: joining must replace the former and keep
    // the latter, and unjoining must leave just the 5.
    preset(Pipe(kPipeJoin, c.own), 0x3F000000u | 0x5);
    SetPipeJoining(&o, TRUE);
    EXPECT_EQ(m.reg(Pipe(kPipeJoin, c.own)), c.value | 0x5);
    SetPipeJoining(&o, FALSE);
    EXPECT_EQ(m.reg(Pipe(kPipeJoin, c.own)), 0x5u);
  }
}

// The plane control ends at zero, rotation included, while the watermark loses only its enable bit
// 31. The legacy VGA display is switched off in two places, by the screen-off bit of the VGA
// sequencer and by bit 31 of the VGA control register.
TEST_F(Programming, DisablingAPlaneTurnsTheLegacyVgaDisplayOff) {
  gDriver.lifecycle.RelaxedHardwareMode = TRUE;  // no vertical blank to wait for
  gDriver.modeset.CurrentPlane = gDriver.modeset.CurrentPipe = 0;
  preset(Pipe(kPlaneCtl), kPlaneEnable | kPlaneRotation180);
  preset(Pipe(kPlaneWm0), 0x80004011u);
  DisablePlane();
  EXPECT_EQ(m.reg(Pipe(kPlaneCtl)), 0u);
  EXPECT_EQ(m.reg(Pipe(kPlaneWm0)), 0x4011u);
  EXPECT_NE(m.core().machine().vga().reg(sim::kVgaSrClockingMode) & sim::kVgaSrClockingScreenOff, 0);
  EXPECT_NE(m.reg(kVgaControl) & (1u << 31), 0u);
}

TEST_F(Programming, ScalerWindowInsideThePanelBorders) {
  Panel p(Timing1080());
  const uint8_t borders[4] = {10, 20, 30, 40};  // top, bottom, left, right
  std::copy(borders, borders + 4, p.panel.PanelBorders);
  ModesetMachine::SetCurrent(&p.output);
  gDriver.modeset.CurrentPipe = 1;
  preset(kScalerBlock + kScalerStride + kScalerCtl, 0x7F800000u);
  EnableScaler(&p.output);
  const uint32_t s = kScalerBlock + kScalerStride;
  // The position holds left 30 above top 10. The size below is what both borders leave on each
  // axis: 1920 - 70 = 1850 wide and 1080 - 30 = 1050 high.
  EXPECT_EQ(m.reg(s + kScalerWinPos), 30u << 16 | 10u);
  EXPECT_EQ(m.reg(s + kScalerWinSize), (1920u - 70) << 16 | (1080u - 30));
  // Bits 30:29 and 27:23 are cleared, bit 28 is not the scaler's to clear.
  EXPECT_EQ(m.reg(s + kScalerCtl), kScalerEnable | (1u << 28));
  EXPECT_EQ(m.reg(Pipe(kPipeScalerMode, 1)), (1u << 30) | (1u << 28));
  DisableScaler();
  EXPECT_EQ(m.reg(s + kScalerWinPos), 0u);
  EXPECT_EQ(m.reg(s + kScalerWinSize), 0u);
  // Disabling writes the whole control register to zero, including the bit 28 that enabling had
  // kept.
  EXPECT_EQ(m.reg(s + kScalerCtl), 0u);
  EXPECT_EQ(m.reg(Pipe(kPipeScalerMode, 1)), 0u);
}

// Each half shows 3840 / 2 = 1920 columns at full height. The two size registers are packed the
// opposite way round: the pipe source has the width in its high half, the plane size has the
// height there.
TEST_F(Programming, TiledHalvesSourceOffsetAndSynchronisation) {
  uint8_t left[kTileIdentitySize] = {1, 0, 0, 2, 1, 0, 0};
  uint8_t right[kTileIdentitySize] = {1, 0, 0, 2, 1, 1, 0};
  const ModeRequest tiled{3840, 2160, 60, 4, kArrangementTiled};
  DisplayOutput o{};
  o.TileIdentity = reinterpret_cast<TileIdentity*>(right);
  o.Pipe = o.Plane = o.Transcoder = 1;
  o.HiddenTile = 1;
  o.PartnerTranscoder = 0;
  ModesetMachine::SetCurrent(&o);
  ProgramPipeSourceSize(&o, &tiled);
  ProgramPlaneSize(&o, &tiled);
  preset(Pipe(kPlaneXOffset, 1), 0xABCD0000u);
  SetTilePlaneOffset(&o, &tiled);
  EXPECT_EQ(m.reg(Trans(kPipeSrc, 1)), (1920u - 1) << 16 | (2160u - 1));
  EXPECT_EQ(m.reg(Pipe(kPlaneSize, 1)), (2160u - 1) << 16 | (1920u - 1));
  // Only the low half takes the right tile's start column 1920; the preset high half must be kept.
  EXPECT_EQ(m.reg(Pipe(kPlaneXOffset, 1)), 0xABCD0000u | 1920u);
  preset(Trans(kFuncCtl2, 1), 0xFFu);
  SetTranscoderPortSync(&o);
  // The preset 0xFF must shrink to bit 4 and a field of 1, which names transcoder 0.
  EXPECT_EQ(m.reg(Trans(kFuncCtl2, 1)), 0x10u | 1u) << "synchronised to transcoder 0";

  // The left tile scans from column 0; outside arrangement 2 nothing is split.
  o.TileIdentity = reinterpret_cast<TileIdentity*>(left);
  preset(Pipe(kPlaneXOffset, 1), 0);
  SetTilePlaneOffset(&o, &tiled);
  EXPECT_EQ(m.reg(Pipe(kPlaneXOffset, 1)), 0u);
  const ModeRequest single{3840, 2160, 60, 4, 0};
  ProgramPipeSourceSize(&o, &single);
  EXPECT_EQ(m.reg(Trans(kPipeSrc, 1)), (3840u - 1) << 16 | (2160u - 1));
}

// Enabling sets bits 31 and 8 and puts 2 into bits 11:10; disabling then clears bits 31:27 and
// keeps everything else. The clock select register at +8 is transcoder 2's, and only its top four
// bits are cleared.
TEST_F(Programming, PortFunctionEnableDisableAndTransport) {
  gDriver.modeset.CurrentTranscoder = 2;
  preset(Trans(kFuncCtl, 2), 0x7FFFFFFFu);
  EnablePortFunction();
  EXPECT_EQ(m.reg(Trans(kFuncCtl, 2)), (0x7FFFFFFFu & ~0xC00u) | 2u << 10 | 0x80000100u);
  DisablePortFunction();
  EXPECT_EQ(m.reg(Trans(kFuncCtl, 2)), ((0x7FFFFFFFu & ~0xC00u) | 2u << 10 | 0x80000100u) & 0x07FFFFFFu);
  preset(kClockSelect + 8, 0xF0000123u);
  DeselectTranscoderClock();
  EXPECT_EQ(m.reg(kClockSelect + 8), 0x123u);

  EXPECT_EQ(TransportRegister(0), 0x60540u);
  EXPECT_EQ(TransportRegister(3), 0x63540u);
  // Transcoders 0 to 3 lie 0x1000 apart; 0 is the answer for an index that has no transport
  // register.
  EXPECT_EQ(TransportRegister(4), 0u);
  // A transport left on is idled for 17 ms and then switched off.
  preset(Trans(kTransport, 2), 0x80040500u);
  const uint64_t start = m.core().now();
  ResetTransport();
  EXPECT_EQ(m.core().now() - start, 17000u);
  const auto writes = m.core().writesTo(Trans(kTransport, 2));
  ASSERT_EQ(writes.size(), 2u);
  // The first write turns the pattern field in bits 10:8 from 5 to 2 with bit 31 still on, and the
  // second drops bit 31. The order matters, as the idle pattern is only sent while the transport
  // is enabled.
  EXPECT_EQ(writes[0].value, 0x80040200u);
  EXPECT_EQ(writes[1].value, 0x00040200u);
  // Bit 7 of the argument asks for enhanced framing, which becomes bit 18; the next call without
  // it must clear that bit again.
  EnableTransport(0x84);
  EXPECT_EQ(m.reg(Trans(kTransport, 2)), 0x80040000u) << "enhanced framing, pattern 1";
  EnableTransport(0x04);
  EXPECT_EQ(m.reg(Trans(kTransport, 2)), 0x80000000u);
  SetTransportPixelData();
  EXPECT_EQ(m.reg(Trans(kTransport, 2)), 0x80000300u);
}

// Borders from the table that leave no window (here wider than a 400-pixel
// timing) would wrap the window size around: the window is then the whole
// active area.
TEST_F(Programming, BordersWiderThanTheActiveAreaLeaveTheWholeWindow) {
  // The side borders add up to 500, and 400 - 500 in unsigned arithmetic would be close to 2^32.
  // The top and bottom borders would fit, yet they are dropped as well, so the window starts at
  // 0,0.
  DisplayTiming t = Timing1080();
  t.HorizontalActive = 400;
  Panel p(t);
  const uint8_t borders[4] = {10, 20, 250, 250};  // top, bottom, left, right
  std::copy(borders, borders + 4, p.panel.PanelBorders);
  ModesetMachine::SetCurrent(&p.output);
  gDriver.modeset.CurrentPipe = 1;
  EnableScaler(&p.output);
  const uint32_t s = kScalerBlock + kScalerStride;
  EXPECT_EQ(m.reg(s + kScalerWinPos), 0u);
  EXPECT_EQ(m.reg(s + kScalerWinSize), 400u << 16 | 1080u);
}

// 0x0C000800 is not a multiple of 4 KiB, so it must not be written and the old surface address
// stays.
TEST_F(Programming, SurfaceArmingPerVariant) {
  struct Case {
    uint32_t variant;
    UINT32 framebuffer;
    uint32_t before, after;
    size_t writes;
  } cases[] = {{1, 0x0C000000, 0x1234000, 0x0C000000, 1}, {1, 0x0C000800, 0x1234000, 0x1234000, 0},
               {5, 0x0C000000, 0, 0x0C000000, 1},         {2, 0x0C000000, 0x1234000, 0x0C000000, 1},
               {4, 0x0C000000, 0x1234000, 0x0C000000, 1}};  // every variant scans out the driver's framebuffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    // Only the driver's idea of the variant changes; the simulated machine remains the fixture's
    // variant 2.
    gDriver.core.PlatformVariant = c.variant;
    gDriver.core.GraphicsMemory.FramebufferGfxAddress = c.framebuffer;
    gDriver.modeset.CurrentPlane = 0;
    preset(Pipe(kPlaneSurface), c.before);
    ArmPlaneSurface();
    EXPECT_EQ(m.reg(Pipe(kPlaneSurface)), c.after);
    EXPECT_EQ(m.core().writesTo(Pipe(kPlaneSurface)).size(), c.writes) << "the write is what arms the plane";
  }
}

TEST_F(Programming, PanelSelfRefreshOptionOnVariantsTwoAndThree) {
  for (uint32_t variant : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(variant);
    gDriver.core.PlatformVariant = variant;
    Panel p(Timing1080());
    p.panel.PsrVersion = 2;
    p.output.Transcoder = 3;
    ModesetMachine::SetCurrent(&p.output);
    // Starts each variant from zero, so the bit set for variant 2 cannot pass for variant 3's or
    // linger into variant 4.
    m.core().machine().bus().poke(kTransOption[3], 0);
    ProgramTranscoderTiming(&p.output, &p.output.Timing);
    EXPECT_EQ(m.reg(kTransOption[3]), (variant == 2 || variant == 3) ? 1u << 18 : 0u);
  }
}

// Values from outside that would divide by zero program nothing.
TEST_F(Programming, NoLinkOrNoPixelClockProgramsNothing) {
  DisplayTiming timing{};
  TestOutput o(kOutputKindDp, 0, timing);
  ModesetMachine::SetCurrent(&o.output);
  m.bus().clearLog();
  ProgramLinkMN(&o.output, 148500, 270000, 0, 24);
  ProgramLinkMN(&o.output, 148500, 0, 4, 24);
  EXPECT_TRUE(m.core().writes().empty());
  const ModeRequest request{1024, 768, 60, 4, 0};
  ComputeLineTimeAndWatermarks(&o.output, &request);
  EXPECT_EQ(o.output.LineTime, 0u);
  EXPECT_EQ(o.output.WatermarkBlocks, 0u);
}

// The timing, request and arguments are all valid, so only the missing pipe, plane and transcoder
// can hold the writes back. SetCurrent is left out on purpose here, as the three sentinels are
// what the operations must find.
TEST_F(Programming, OperationsOutsideTheirRangeWriteNothing) {
  gDriver.modeset.CurrentPipe = kNoPipe;
  gDriver.modeset.CurrentPlane = kNoPlane;
  gDriver.modeset.CurrentTranscoder = kNoTranscoder;
  TestOutput o(kOutputKindDp, 0, Timing1080());
  const ModeRequest request{1920, 1080, 60, 4, 0};
  m.bus().clearLog();
  ProgramTranscoderTiming(&o.output, &o.output.Timing);
  ProgramPipeSourceSize(&o.output, &request);
  ProgramLinkMN(&o.output, 148500, 270000, 4, 24);
  SetPipeColorDepth(2);
  SetStreamAttributeDepth(2);
  ApplyPipeTuning();
  UnmaskVblankEvent();
  EnableTranscoder();
  ProgramPlaneLayout(&o.output, &request);
  ProgramPlaneSize(&o.output, &request);
  AllocatePlaneBuffer();
  EnableScaler(&o.output);
  SelectTranscoderClock(&o.output);
  ProgramPortFunction(&o.output, 4);
  EnablePortFunction();
  EXPECT_TRUE(m.core().writes().empty());
}

}  // namespace
}  // namespace modesettest
