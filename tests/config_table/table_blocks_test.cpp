// Block decoders: the documented mappings, TableVersion rules, and fields
// outside a block's data reading as absent.
#include <gtest/gtest.h>

#include "config_table/config_table.h"
#include "tests/config_table/config_fixture.h"

namespace configtest {
namespace {

using sim::rom::Bytes;

// The size is clamped to the vector, so a smaller value imitates a block that ends early and the
// default covers the whole block. The span points into b, which must outlive it.
ByteSpan Span(const Bytes& b, size_t size = SIZE_MAX) { return ByteSpan{b.data(), std::min(size, b.size())}; }

TEST(ChildDeviceTest, PortAndDdcPinMappings) {
  // Several codes share one port, such as 1 and 7 for port 1. Codes without a port give 0,
  // including 22, which lies between two codes that have one.
  const std::pair<uint8_t, uint8_t> ports[] = {{1, 1}, {7, 1}, {2, 2}, {8, 2}, {3, 3}, {9, 3}, {13, 4}, {14, 4},
                                               {15, 5}, {16, 5}, {17, 6}, {18, 6}, {19, 7}, {20, 7}, {21, 8},
                                               {23, 9}, {22, 0}, {0, 0}, {4, 0}, {255, 0}};
  for (auto [code, port] : ports) EXPECT_EQ(MapPortCode(code), port) << int(code);
  struct Pin {
    uint8_t code;
    uint32_t variant;
    uint8_t pin;
  };
  // Code 3 shows how the variant decides the pin: 3 under variant 1, 9 under variants 2 to 4, and
  // 0 under variant 5. A code unknown to its variant, such as 7 under variant 2, also gives 0.
  const Pin pins[] = {{3, 1, 3}, {3, 2, 9}, {3, 3, 9}, {3, 4, 9}, {3, 5, 0}, {1, 2, 1}, {2, 4, 2},
                      {4, 3, 10}, {5, 2, 11}, {6, 4, 12}, {7, 2, 0}, {0, 3, 0}, {9, 1, 9}, {1, 5, 0}};
  for (const Pin& p : pins) EXPECT_EQ(MapDdcPin(p.code, p.variant), p.pin) << int(p.code) << "/" << p.variant;
}

TEST(ChildDeviceTest, EntryFieldsLaneLimitAndAbsentFields) {
  // Five header bytes come before ten entries of 39 bytes, so entry 1 starts at byte 44. Using an
  // entry other than 0 makes a wrong header size or stride show up.
  Bytes block(5 + 39 * 10, 0);
  uint8_t* e = &block[5 + 39 * 1];  // entry 1
  e[0] = 64;                         // output bit
  e[2] = 0xD6;
  e[3] = 0x60;                       // device type 0x60D6
  e[5] = 0x40 | 0x15;
  e[6] = 0x2A;
  e[7] = 0xA0 | 0x0C;                // rate code 5, option 12
  e[10] = 0x03;                      // no DDC, compression
  e[16] = 21;
  e[19] = 3;
  e[23] = 0x40 | 0x07;               // lane code 1, all three flags
  e[25] = 0x20;
  // Only flag B's bit is set here, yet both connector flags are expected to read 1.
  e[33] = 0x02;                      // flag B implies flag A
  // The low three bits of 0xFD give the expected code 5; the set bits above them must be masked
  // off.
  e[38] = 0xFD;
  // The arguments after the span are the entry index, the table version and the DDC pin variant.
  // Under variant 2 the stored pin code 3 becomes 9, and port code 21 becomes port 8.
  const ChildDeviceEntry d = DecodeChildDeviceEntry(Span(block), 1, 244, 2);
  EXPECT_EQ(d.OutputBit, 64);
  EXPECT_EQ(d.DeviceType, kDeviceTypeDpHdmiDvi);
  EXPECT_EQ(d.PortOption5High, 1);
  EXPECT_EQ(d.PortOption5Low, 0x15);
  EXPECT_EQ(d.PortOption6High, 0);
  EXPECT_EQ(d.PortOption6Low, 0x2A);
  EXPECT_EQ(d.PortOption7, 0x0C);
  EXPECT_EQ(d.HdmiRateCode, 5);
  EXPECT_EQ(d.ReadEdidToDetect, 0);
  EXPECT_EQ(d.CompressionEnabled, 1);
  EXPECT_EQ(d.PortNumber, 8);
  EXPECT_EQ(d.DdcPin, 9);
  EXPECT_EQ(d.PortFlag0, 1);
  EXPECT_EQ(d.LaneReversal, 1);
  EXPECT_EQ(d.AdaptorHighRate, 1);
  EXPECT_EQ(d.LaneLimit, 2);
  EXPECT_EQ(d.AuxChannel, 0x20);
  EXPECT_EQ(d.ConnectorFlagA, 1);
  EXPECT_EQ(d.ConnectorFlagB, 1);
  EXPECT_EQ(d.RateLimitCode, 5);
  // Before version 244 the lane bits are not read.
  EXPECT_EQ(DecodeChildDeviceEntry(Span(block), 1, 243, 2).LaneLimit, 4);
  for (auto [code, lanes] : {std::pair{0, 1}, {1, 2}, {2, 4}, {3, 4}}) {
    EXPECT_EQ(LaneLimitFromCode(uint8_t(code), 244), lanes);
    EXPECT_EQ(LaneLimitFromCode(uint8_t(code), 243), 4);
  }
  // A block that ends inside entry 1: fields before the end are read, the
  // ones after it are absent; entries beyond the block describe nothing.
  const ByteSpan cut = Span(block, 5 + 39 + 30);
  // The cut leaves 74 bytes, so entry 1 keeps its bytes 0 to 29. The channel at byte 25 survives,
  // while the flags at byte 33 and the rate limit at byte 38 read as 0.
  const ChildDeviceEntry partial = DecodeChildDeviceEntry(cut, 1, 244, 2);
  EXPECT_EQ(partial.DeviceType, kDeviceTypeDpHdmiDvi);
  EXPECT_EQ(partial.AuxChannel, 0x20);
  EXPECT_EQ(partial.ConnectorFlagA, 0);
  EXPECT_EQ(partial.RateLimitCode, 0);
  EXPECT_EQ(DecodeChildDeviceEntry(cut, 2, 244, 2).DeviceType, 0);
  // Ten entries fill the block exactly, so index 10 starts at its end, byte 395, and must decode
  // as an empty entry.
  EXPECT_EQ(DecodeChildDeviceEntry(Span(block), 10, 244, 2).DeviceType, 0);
}

TEST(FeatureBlockTest, BitsAndDetectionWait) {
  struct Case {
    uint8_t wait;
    uint32_t ms;
  };
  // The wait is the low seven bits in units of 100 ms, capped at 10000. 0x85 keeps 5 and gives
  // 500; 0xE5 keeps 101, which would be 10100 and is capped.
  for (const Case& c : {Case{0, 0}, Case{5, 500}, Case{100, 10000}, Case{0x7F, 10000}, Case{0xE5, 10000}, Case{0x85, 500}}) {
    Bytes b = {0, 0xC1, 0, 0, 0x28, c.wait};
    const FeatureSettings f = DecodeFeatureBlock(Span(b));
    EXPECT_EQ(f.DetectionWaitMs, c.ms) << int(c.wait);
    EXPECT_TRUE(f.FallbackOutput);
    EXPECT_EQ(f.FeatureFlag, 1);
    EXPECT_EQ(f.HotPlugPolling, 1);
    EXPECT_EQ(f.SscAllowedDirect, 1);
    EXPECT_EQ(f.SscAllowedBranch, 1);
  }
  const FeatureSettings none = DecodeFeatureBlock(kEmptySpan);
  EXPECT_FALSE(none.FallbackOutput);
  EXPECT_EQ(none.HotPlugPolling, 0);
}

TEST(PanelBlocksTest, VersionRulesAndDefaults) {
  Bytes edp(812, 0);
  // Validity is one bit per panel, so 0x08 is bit 3. The preset byte for panel 3 follows at 282 +
  // 3, and its high nibble gives the voltage swing of 2.
  edp[280] = 0x08;                 // preset valid for panel 3
  edp[282 + 3] = 0x21;
  edp[164 + 6] = 0x20;             // panel 3: lane code 2 stays 2
  // Link rates take two bytes per panel, low byte first, so panel 3 is at 786: 0x88 and 0x13 make
  // 0x1388, which is 5000.
  edp[780 + 6] = 0x88;
  edp[781 + 6] = 0x13;             // 5000
  // Colour depth takes two bits per panel, which puts panel 3 in bits 6 and 7 of this byte.
  edp[160] = 0xC0;                 // panel 3: code 3 → 36 bpp
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 199).PresetValid, 1);
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 198).PresetValid, 0);
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 244).MaxLinkRate, 5000);
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 243).MaxLinkRate, kDefaultMaxLinkRate);
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 2, 244).MaxLinkRate, kDefaultMaxLinkRate);  // table value 0
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 244).FastLaneCount, 2);
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 244).BitsPerPixel, 36u);
  EXPECT_EQ(DecodeEdpPanel(Span(edp), 3, 244).PresetVoltageSwing, 2);
  // A block ending before the rate tables: the rates are absent.
  EXPECT_EQ(DecodeEdpPanel(Span(edp, 700), 3, 244).MaxLinkRate, kDefaultMaxLinkRate);
  // Truncation is judged field by field: the preset bytes near 280 still lie inside the 700 bytes,
  // so they stay valid although the rates are gone.
  EXPECT_EQ(DecodeEdpPanel(Span(edp, 700), 3, 244).PresetValid, 1);

  Bytes id(1364, 0);
  id[1282 + 4] = 7;
  EXPECT_EQ(DecodePanelIdentity(Span(id), 4, 208).SegmentOverlap, 7);
  EXPECT_EQ(DecodePanelIdentity(Span(id), 4, 207).SegmentOverlap, 0);

  Bytes backlight(305, 0);
  // Byte 257 + panel holds the brightness depth in bits, so 8 gives a maximum of 2^8 - 1 = 255.
  // The six-byte records start at byte 1, which puts panel 1 at byte 7.
  backlight[257 + 1] = 8;
  backlight[1 + 6] = 0x06;
  EXPECT_EQ(DecodeBacklight(Span(backlight), 1).BrightnessMax, 255u);
  // Polarity keeps its bit in place, so 0x06 yields 4 rather than 1, while the low two bits give
  // the control value 2.
  EXPECT_EQ(DecodeBacklight(Span(backlight), 1).BacklightPolarity, 4);
  EXPECT_EQ(DecodeBacklight(Span(backlight), 1).BacklightControl, 2);
  backlight[257 + 1] = 31;
  EXPECT_EQ(DecodeBacklight(Span(backlight), 1).BrightnessMax, 0x7FFFFFFFu);

  // Panel indices beyond the sixteen read nothing, whatever lies there.
  Bytes all(2000, 0xFF);
  // With every byte 0xFF, a field read from past the sixteenth panel would come out nonzero. The
  // by-EDID marker is not an index and must be refused in the same way.
  EXPECT_EQ(DecodeEdpPanel(Span(all), 16, 244).PowerOnWait, 0);
  EXPECT_EQ(DecodeEdpPanel(Span(all), kPanelIndexByEdid, 244).PwmOnToBacklightOn, 0);
  EXPECT_EQ(DecodeBacklight(Span(all), 16).BrightnessLevel, 0u);
  EXPECT_EQ(DecodePanelIdentity(Span(all), 16, 244).EdidKey[0], 0);
}

TEST(PanelBlocksTest, SelectDsiAndCompressionRecords) {
  Bytes select(30, 0);
  select[0] = 2;
  select[1] = 0xFF;
  select[8] = 0x04;
  // Rotation uses two bits per panel in steps of 90 degrees: panel 2 is in bits 4 and 5, and code
  // 3 gives 270. An index out of range, such as 40, gives 0.
  select[26] = 0x30;  // panel 2: rotation code 3
  const PanelSelectSettings s = DecodePanelSelectBlock(Span(select));
  EXPECT_EQ(s.FirstPanelIndex, 2);
  EXPECT_EQ(s.SecondPanelIndex, kPanelIndexByEdid);
  EXPECT_EQ(PanelSelectFlag(s, 2), 1);
  EXPECT_EQ(PanelSelectFlag(s, 3), 0);
  EXPECT_EQ(PanelRotationDegrees(s, 2), 270u);
  EXPECT_EQ(PanelRotationDegrees(s, 40), 0u);

  Bytes dsi(856, 0);
  for (auto [format, bpp] : {std::pair{1u, 18u}, {3u, 18u}, {4u, 24u}, {5u, 30u}, {6u, 36u}, {7u, 0u}}) {
    // The pixel format sits from bit 10 of the word two bytes into panel 1's record. Formats 1 and
    // 3 both mean 18 bits, and 7 has no depth.
    const uint32_t word = format << 10;
    std::memcpy(&dsi[122 + 2], &word, 4);
    EXPECT_EQ(DecodeDsiConfig(Span(dsi), 1).BitsPerPixel, bpp) << format;
  }
  EXPECT_TRUE(DecodeDsiConfig(Span(dsi), 1).SequencesFromTable);
  // A configuration record that does not fit is absent as a whole.
  dsi[122] = 1;
  EXPECT_FALSE(DecodeDsiConfig(Span(dsi), 1).SequencesFromTable);
  // Byte 122, just set to 1, is still within the 200 bytes, but the record as a whole is not. The
  // bit is therefore ignored and the flag returns to its absent value, true.
  EXPECT_TRUE(DecodeDsiConfig(Span(dsi, 200), 1).SequencesFromTable);
  EXPECT_EQ(DecodeDsiConfig(Span(dsi, 200), 1).BitsPerPixel, 0u);

  Bytes dsc(2 + 13 * 16, 0);
  uint8_t* r = &dsc[2 + 13 * 5];
  r[1] = 2;
  r[2] = 0;
  r[3] = 3;
  r[7] = 2;
  r[8] = 1;
  r[9] = 4;
  r[10] = 6;
  r[11] = 8;
  const DscPanelParameters p = DecodeDscParameters(Span(dsc), 5);
  EXPECT_EQ(p.BufferSize, 131072u);
  EXPECT_EQ(p.VersionMinor, 1);
  EXPECT_EQ(p.SliceCount, 2);
  EXPECT_EQ(p.BitsPerComponent, 10);
  EXPECT_EQ(p.PredictionFlag, 1);
  EXPECT_EQ(p.TargetBitsPerPixelX16, 240u);
  EXPECT_EQ(p.SlicePerLine, 4u);
  EXPECT_EQ(p.SliceHeight, 8);
  // The request is rounded down to 1, 2 or 4 slices, so 3 gives 2 and 900 gives 4, while 0 stays
  // 0. It fills the four bytes r[3] to r[6] and leaves the neighbouring fields alone.
  for (auto [request, count] : {std::pair{0u, 0}, {1u, 1}, {2u, 2}, {3u, 2}, {4u, 4}, {900u, 4}}) {
    std::memcpy(&r[3], &request, 4);
    EXPECT_EQ(DecodeDscParameters(Span(dsc), 5).SliceCount, count) << request;
  }
}

// The expected values come from the same JSON description the table is built from, so the builder
// and the decoders must agree on every offset compared here. The view points into the payload,
// which has to stay alive throughout.
TEST(BoardRoundTripTest, DefaultBoardDecodesToItsDescription) {
  const nlohmann::json board = Board("default");
  const sim::rom::BoardRom rom = sim::rom::BuildBoardTable(board);
  const Bytes payload = sim::rom::BuildConfigPayload(rom.table, rom.optionBits);
  ConfigTableView view;
  ASSERT_EQ(IndexConfigTable(payload.data(), payload.size(), &view), EFI_SUCCESS);
  // Base 0 lets the description write a number as a string such as "0x40" as well as a plain JSON
  // number.
  const auto number = [](const nlohmann::json& v) {
    return v.is_string() ? std::stoul(v.get<std::string>(), nullptr, 0) : v.get<unsigned long>();
  };
  const nlohmann::json& children = board["children"];
  // The loop runs over all entry slots, not just the described children, so that the unused ones
  // are seen to decode as empty.
  for (size_t i = 0; i < kChildDeviceEntryCount; ++i) {
    const ChildDeviceEntry e = DecodeChildDeviceEntry(BlockData(&view.Index, kSlotChildDevice), i, view.TableVersion, 1);
    if (i >= children.size()) {
      EXPECT_EQ(e.DeviceType, 0) << i;
      continue;
    }
    const nlohmann::json& c = children[i];
    EXPECT_EQ(e.OutputBit, number(c["output_bit"])) << i;
    EXPECT_EQ(e.PortNumber, number(c["port"])) << i;
    EXPECT_EQ(e.AuxChannel, number(c["aux_channel"])) << i;
    EXPECT_EQ(e.DdcPin, c.contains("ddc_pin") ? number(c["ddc_pin"]) : 0) << i;
    EXPECT_EQ(e.ReadEdidToDetect, c.value("no_ddc", false) ? 0 : 1) << i;
  }
  const nlohmann::json& panel = board["panels"][0];
  const EdpPanelSettings edp = DecodeEdpPanel(BlockData(&view.Index, kSlotEdp), 0, view.TableVersion);
  EXPECT_EQ(edp.PowerOnWait, panel["edp"]["power_on_wait"].get<int>());
  EXPECT_EQ(edp.PowerCycleDelay, panel["edp"]["power_cycle_delay"].get<int>());
  EXPECT_EQ(edp.BitsPerPixel, panel["edp"]["bits_per_pixel"].get<uint32_t>());
  EXPECT_EQ(edp.MaxLinkRate, panel["edp"]["max_link_rate"].get<int>());
  const BacklightSettings bl = DecodeBacklight(BlockData(&view.Index, kSlotBacklight), 0);
  EXPECT_EQ(bl.BrightnessLevel, panel["backlight"]["level"].get<uint32_t>());
  EXPECT_EQ(bl.BrightnessMax, (1u << panel["backlight"]["bits"].get<int>()) - 1);
  uint8_t timing[kTimingRecordSize];
  // A failed copy must stop the test here, because timing is uninitialised until the record is
  // copied.
  ASSERT_TRUE(CopyPanelTimingRecord(BlockData(&view.Index, kSlotTiming), 0, timing));
  // The active width is stored low byte first: 1920, or 0x0780, would be 0x80 in byte 4 and 0x07
  // in byte 5.
  EXPECT_EQ(timing[4] | timing[5] << 8, panel["timing"]["h_active"].get<int>());
  const ByteSpan combos = BlockData(&view.Index, kSlotDisplayCombination);
  ASSERT_EQ(DisplayCombinationCount(combos), board["combinations"].size());
  // Reading the last combination rather than the first also checks the record stride. The board
  // must list at least one, or size() - 1 wraps.
  const DisplayCombination last = DecodeDisplayCombination(combos, board["combinations"].size() - 1);
  EXPECT_EQ(last.FirstMask, board["combinations"].back()[0].get<int>());
  EXPECT_EQ(last.SecondMask, board["combinations"].back()[1].get<int>());
  const ByteSpan modes = BlockData(&view.Index, kSlotModeList);
  ASSERT_EQ(ModeListCount(modes), board["modes"].size());
  const ModeListEntry m = DecodeModeListEntry(modes, 0);
  EXPECT_EQ(m.Width, board["modes"][0]["width"].get<int>());
  EXPECT_EQ(m.DeviceMask, board["modes"][0]["device_mask"].get<int>());
  EXPECT_NE(m.Flags & kModeListEntryEnabled, 0);
  // An index equal to the count is one past the last mode and must read as absent, with width 0.
  EXPECT_EQ(DecodeModeListEntry(modes, ModeListCount(modes)).Width, 0);
}

}  // namespace
}  // namespace configtest
