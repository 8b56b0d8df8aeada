// Pure decisions of output probing: DSC capability bytes, the HDR luminance
// range of an EDID, and the maximum pixel clock per output kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "edid/edid_hdr_metadata.h"
#include "links/color_depth.h"
#include "links/dsc_caps.h"
#include "outputs/output_probe.h"
#include "probes/probe_rig.h"
#include "sim/sinks/edid_builder.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

using probetest::Bytes;
using probetest::CtaExtension;

// ---------------------------------------------------------------- DSC
TEST(DscCaps, EdpSinkCapabilityBytes) {
  struct Case {
    const char* name;
    // Element i is the byte at DPCD 0x060 + i; each row gives eleven bytes, and the loop pads the
    // remainder of the capability array with zeros.
    Bytes caps;  // DPCD 0x060..
    uint8_t enabled, sliceCap, depth;
    uint32_t blockBits, bpc, bppX16;
    uint8_t blocks;
  };
  // Traced for the second row: bytes 7 and 8 (0x80, 0x01) join low byte first into 0x180, which is
  // 24 bits per pixel in sixteenths; byte 3 (0x0F) plus one gives 16 buffer blocks; byte 2 (1)
  // selects 8192 x 4 = 32768 bits, each further step being four times larger; and the highest
  // slice bit set in 0x0B, bit 3, stands for four slices.
  const Case cases[] = {
      {"no DSC", {0x00, 0x21, 0x01, 0x0F, 0x0B, 0x08, 0x01, 0x80, 0x01, 0x01, 0x0E}, 0, 0, 0, 0, 0, 0, 0},
      {"full set, 12 bpc offered: runs 8", {0x01, 0x21, 0x01, 0x0F, 0x0B, 0x08, 0x01, 0x80, 0x01, 0x01, 0x0E},
       1, 4, 8, 32768, 2, 0x180, 16},
      {"depth 3 -> 12, two slices, block 524288", {0x01, 0, 0x03, 0x00, 0x03, 0x03, 0x00, 0xC0, 0x00, 0x00, 0x02},
       1, 2, 12, 524288, 2, 0xC0, 1},
      {"depth 0 -> 9, one slice, no bpc", {0x01, 0, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00},
       1, 1, 9, 8192, 0, 0x300, 2},
      {"depth 7 -> 12 (capped)", {0x01, 0, 0x02, 0x00, 0x00, 0x07, 0, 0, 0, 0, 0x04}, 1, 0, 12, 131072, 2, 0, 1},
      {"depth above 8: compression off", {0x01, 0, 0x02, 0x00, 0x08, 0x09, 0, 0, 0, 0, 0x02}, 0, 4, 0, 131072, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t caps[kDpcdDscCapsSize] = {};
    std::copy(c.caps.begin(), c.caps.end(), caps);
    DscConfig config;
    // The fill is nonzero so that a field the decoder fails to write shows up as 0xAA instead of
    // passing as a decoded zero.
    std::memset(&config, 0xAA, sizeof(config));
    DscDecodeEdpSinkCaps(caps, &config);
    EXPECT_EQ(config.DscEnabled, c.enabled);
    EXPECT_EQ(config.LineBufferDepth, c.depth);
    EXPECT_EQ(config.BitsPerComponentCode, c.bpc);
    EXPECT_EQ(config.BitsPerPixelX16, c.bppX16);
    EXPECT_EQ(config.SliceHeightCap, 0);
    // The test is on the sink's own support bit, not on DscEnabled: the last row has the bit set
    // but its depth of 9 turns compression off, and its slice and buffer fields must still be
    // decoded.
    if (c.caps[0] & 1) {
      EXPECT_EQ(config.SliceCountCap, c.sliceCap);
      EXPECT_EQ(config.RcBlockSizeBits, c.blockBits);
      EXPECT_EQ(config.RcBufferBlocks, c.blocks);
      // Version 1.1 is expected whatever byte 1 holds: 0x21 in the second row, zero in the others.
      EXPECT_EQ(config.DscVersionMajor, 1);
      EXPECT_EQ(config.DscVersionMinor, 1);
    } else {
      EXPECT_EQ(config.RcBlockSizeBits, 0u) << "a sink without DSC leaves the record clear";
    }
  }
}

TEST(DscCaps, ACompressedStreamSetsTheDepthTheLinkCarries) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint8_t enabled;
    uint32_t bppX16, code;
    uint32_t bpp, depthCode;
  };
  // Rates are stored in sixteenths of a bit, so 12 bpp goes in as 192. In the first row the depth
  // code stays 2 although only 12 bits per pixel travel, because it follows the component code and
  // not the compressed rate. The DisplayPort row has compression enabled and still gets 24 bpp
  // from an otherwise empty port record.
  const Case cases[] = {
      {"eDP compressed to 12 bpp, 8 bits per component", kOutputKindEdp, 1, 12 * 16, 2, 12, 2},
      {"eDP uncompressed: the panel's depth", kOutputKindEdp, 0, 12 * 16, 2, 18, 1},
      {"DSI compressed to 8 bpp", kOutputKindDsi, 1, 8 * 16, 2, 8, 2},
      {"DisplayPort never takes a compressed rate", kOutputKindDp, 1, 12 * 16, 0, 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanelRecord panel{};
    PortRecord port{};
    DisplayOutput o{};
    o.OutputKind = c.kind;
    DscConfig* dsc = nullptr;
    if (c.kind == kOutputKindDp) {
      o.AcpiDisplayType = kAcpiDisplayExternal;
      o.KindRecord = &port;
      o.KindRecordSize = sizeof(port);
      dsc = &port.Dsc;
    } else {
      o.AcpiDisplayType = kAcpiDisplayInternalPanel;
      // 18 differs from both compressed rates, so the expected bpp shows whether the panel's own
      // depth or the compressed rate was chosen.
      panel.BitsPerPixel = 18;
      o.KindRecord = &panel;
      o.KindRecordSize = sizeof(panel);
      dsc = &panel.Dsc;
    }
    dsc->DscEnabled = c.enabled;
    dsc->BitsPerPixelX16 = c.bppX16;
    dsc->BitsPerComponentCode = c.code;
    // Zero means that no compressed rate applies, which holds both for a disabled configuration
    // and for DisplayPort with the enable flag set.
    EXPECT_EQ(DscCompressedBpp(&o), c.enabled && c.kind != kOutputKindDp ? c.bpp : 0u);
    EXPECT_EQ(ChooseBitsPerPixel(&o), c.bpp);
    EXPECT_EQ(ColorDepthCode(&o), c.depthCode);
  }
}

// ---------------------------------------------------------------- HDR luminance
Bytes Hdr(uint8_t maxCv, uint8_t avgCv, uint8_t minCv, uint8_t length = 6) {
  // The header byte holds tag 7 (extended) in its top three bits and the payload length in the low
  // five; 0x06 is the extended tag of HDR static metadata.
  Bytes b = {uint8_t(0xE0 | length), 0x06, 0x05, 0x01, maxCv, avgCv, minCv};
  // The length leaves out the header byte, so 6 gives seven bytes in all. A length of 3 cuts the
  // block right after the 0x01 and drops all three luminance codes.
  b.resize(length + 1u, 0);
  return b;
}
Bytes Edid(const std::vector<Bytes>& extensions) {
  sim::EdidBuilder builder;
  for (const Bytes& e : extensions) builder.addExtension(e);
  return builder.build();
}

TEST(HdrLuminance, CodeTableIsFiftyTimesTwoToTheCodeOver32) {
  // Covers every code a byte can hold, with rounding to the nearest nit: each 32 steps double the
  // value, so 64 gives 200 and 96 gives 400.
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(LuminanceOfCode(uint8_t(c)), uint32_t(std::lround(50.0 * std::pow(2.0, c / 32.0)))) << c;
  EXPECT_EQ(LuminanceOfCode(0), 50u);
  EXPECT_EQ(LuminanceOfCode(32), 100u);
}

TEST(HdrLuminance, StaticMetadataBlockOfTheCtaExtensions) {
  // Tag 1 with three payload bytes. Placed before the HDR block, it makes the walk advance by the
  // block's length to reach the metadata.
  const Bytes audio = {0x23, 0x09, 0x07, 0x07};
  struct Case {
    const char* name;
    Bytes edid;
    bool found;
    uint32_t average, min;
  };
  // The minimum scales with the frame average, not the maximum: 200 x 255 x 255 / 6502500 = 2,
  // where the maximum of 400 would give 4. The last matching block decides even when it is too
  // short, so a truncated one discards the values found before it.
  const Case cases[] = {
      {"average code 64: 200 nits", Edid({CtaExtension({audio, Hdr(96, 64, 0)})}), true, 200, 0},
      {"minimum from the average", Edid({CtaExtension({Hdr(96, 64, 255)})}), true, 200, 200 * 255 * 255 / 6502500},
      {"later block replaces the earlier", Edid({CtaExtension({Hdr(96, 64, 0)}), CtaExtension({Hdr(96, 32, 0)})}), true,
       100, 0},
      {"a later short block leaves no values", Edid({CtaExtension({Hdr(96, 64, 0), Hdr(96, 32, 0, 3)})}), false, 0, 0},
      {"revision 2 extension is not walked", Edid({CtaExtension({Hdr(96, 64, 0)}, 2)}), false, 0, 0},
      {"no extension", Edid({}), false, 0, 0},
      {"the simulator's HDR block", Edid({sim::CtaExtensionBuilder().setHdrStaticMetadata({0x05, 96, 64, 255}).build()}),
       true, 200, 200 * 255 * 255 / 6502500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HdrLuminance r{};
    EdidHdrLuminance(c.edid.data(), uint32_t(c.edid.size()), &r);
    EXPECT_EQ(bool(r.Found), c.found);
    EXPECT_EQ(r.FrameAverageNits, c.average);
    EXPECT_EQ(r.MinNits, c.min);
    if (c.found) {
      // Every HDR block in the table uses maximum code 96, so one value serves all the found rows:
      // 50 x 2^3 = 400 nits.
      EXPECT_EQ(r.MaxNits, uint32_t(std::lround(50.0 * std::pow(2.0, 96 / 32.0))));
    }
  }
}

TEST(HdrLuminance, ABlockRunningPastItsExtensionOrAShortEdidIsNotRead) {
  // The HDR block's header sits at offset 122 of the extension: its payload
  // would run into the next block.
  Bytes ext = CtaExtension({});
  // Moves the end of the data blocks from 4, where an empty extension puts it, to 127, so that
  // offset 122 counts as part of the block area and the walk gets that far.
  ext[2] = 127;
  // Each filler takes two bytes, so the 59 of them cover offsets 4 to 121 and the walk lands
  // exactly on 122.
  for (size_t i = 4; i < 122; i += 2) {
    ext[i] = 0x41;  // one-byte blocks of tag 2 up to offset 122
    ext[i + 1] = 0x00;
  }
  // Tag 7 with length 6 claims offsets 123 to 128, one byte more than the 128-byte extension has.
  ext[122] = 0xE6;
  ext[123] = 0x06;
  Bytes edid = Edid({ext});
  HdrLuminance r{};
  EdidHdrLuminance(edid.data(), uint32_t(edid.size()), &r);
  EXPECT_FALSE(r.Found);
  // Byte 126 announces an extension the buffer does not hold.
  Bytes base = Edid({CtaExtension({Hdr(96, 64, 0)})});
  // Only the base block remains, and the size passed below shrinks with it, so the decoder has to
  // go by the size and not by the announced extension count.
  base.resize(128);
  EdidHdrLuminance(base.data(), uint32_t(base.size()), &r);
  EXPECT_FALSE(r.Found);
}

// ---------------------------------------------------------------- MaxPixelClock
struct PixelClockCase {
  const char* name;
  uint32_t kind;
  uint32_t bootMHz;
  // The rate code counts steps of 270 Mbit/s per lane, so 20 is 5.4 Gbit/s. The lane count is in
  // the low five bits of laneCaps; 0x84 still means four lanes.
  uint8_t linkRate, laneCaps;
  uint32_t bpp;
  // In kHz; zero means that the output can carry no mode.
  uint32_t expected;
};

TEST(MaxPixelClock, LinkLimitAndCoreClockPerKind) {
  // For DisplayPort and eDP the limit is code x 27000 kHz x lanes x 8 / bpp: 20 x 27000 x 4 x 8 /
  // 24 = 720000. The HBR3 row would reach 1080000 but stops at twice the 300 MHz core clock,
  // 600000. The DSI figure is 10000000 / 24 rounded down.
  const PixelClockCase cases[] = {
      {"DVI at 652 MHz core", kOutputKindDvi, 652, 0, 0, 0, 165000},
      {"DP HBR2 x4 24 bpp", kOutputKindDp, 652, 20, 0x84, 24, 720000},
      {"DP RBR x1 18 bpp", kOutputKindDp, 652, 6, 0x01, 18, 72000},
      {"DP HBR3 x4 capped by the core clock", kOutputKindDp, 300, 30, 0x04, 24, 600000},
      {"DP unknown rate code", kOutputKindDp, 652, 7, 0x04, 24, 0},
      {"DP without bits per pixel", kOutputKindDp, 652, 20, 0x04, 0, 0},
      {"eDP revision 2, HBR x2, panel 18 bpp", kOutputKindEdp, 652, 10, 0x82, 18, 240000},
      {"DSI single link 24 bpp", kOutputKindDsi, 652, 0, 0, 0, 416666},
      {"unknown kind", 9, 652, 0, 0, 0, 0},
  };
  for (const PixelClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the clock is set, since the reset covers the global state that holds it.
    ResetDriverState();
    gDriver.core.Clock.BootCoreClockMHz = c.bootMHz;
    PortRecord port{};
    PanelRecord panel{};
    DisplayOutput o{};
    o.OutputKind = c.kind;
    if (c.kind == kOutputKindEdp || c.kind == kOutputKindDsi) {
      o.AcpiDisplayType = kAcpiDisplayInternalPanel;
      // Revision 2 makes the limit come from the single link-rate code; the next test uses
      // revision 3, where the rate table takes over.
      panel.EdpRevision = 2;
      panel.EdpMaxLinkRate = c.linkRate;
      panel.EdpLaneCaps = c.laneCaps;
      panel.BitsPerPixel = c.bpp;
      o.KindRecord = &panel;
      o.KindRecordSize = sizeof(panel);
    } else {
      o.AcpiDisplayType = kAcpiDisplayExternal;
      port.LinkRate = c.linkRate;
      port.DpLaneCaps = c.laneCaps;
      port.FixedBitsPerPixel = c.bpp;
      o.KindRecord = &port;
      o.KindRecordSize = sizeof(port);
    }
    EXPECT_EQ(MaxPixelClock(&o), c.expected);
    // The row supplies no depth, so this can hold only if MaxPixelClock writes its default of 24
    // back into the panel record.
    if (c.kind == kOutputKindDsi) {
      EXPECT_EQ(panel.BitsPerPixel, 24u) << "a DSI panel without depth takes 24";
    }
  }
  ResetDriverState();
}

TEST(MaxPixelClock, EdpRateTableTakesTheHighestCountedEntry) {
  ResetDriverState();
  gDriver.core.Clock.BootCoreClockMHz = 652;
  PanelRecord panel{};
  panel.EdpRevision = 3;
  panel.MaxLinkRate = 27000;
  const uint16_t table[] = {8100, 40500, 13500, 27000, 0, 0, 0, 0};  // 40500 stored, not counted
  std::copy(std::begin(table), std::end(table), panel.EdpRateTable);
  // The count is of entries within MaxLinkRate, not the length of a prefix: 8100, 13500 and 27000
  // make three, although 27000 sits at index 3 behind the skipped 40500.
  panel.EdpRateCount = 3;
  panel.EdpLaneCaps = 0x82;
  panel.BitsPerPixel = 24;
  DisplayOutput o{};
  o.OutputKind = kOutputKindEdp;
  o.AcpiDisplayType = kAcpiDisplayInternalPanel;
  o.KindRecord = &panel;
  o.KindRecordSize = sizeof(panel);
  // 27000 x 200 kHz x 2 lanes x 8 / 240.
  EXPECT_EQ(MaxPixelClock(&o), 27000u * 200 * 2 * 8 / 240);
  // The entries stay in the table, so the zero result comes from the count alone.
  panel.EdpRateCount = 0;
  EXPECT_EQ(MaxPixelClock(&o), 0u) << "an empty table carries nothing";
  ResetDriverState();
}

}  // namespace
