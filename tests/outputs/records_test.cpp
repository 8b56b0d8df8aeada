// Port and panel records filled from a crafted configuration table: every
// member against the table layout it comes from.
#include <gtest/gtest.h>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "outputs/configured_outputs.h"
#include "outputs/output_records.h"
#include "outputs_fixture.h"

namespace outputs_test {
namespace {

// A timing record: pixel clock, ten 16-bit fields, flags.
Bytes timingRecord(uint32_t clockKHz, std::array<uint16_t, 10> fields, uint8_t flags) {
  // The record is 28 bytes long with its numbers little-endian: the clock in bytes 0 to 3, the ten
  // fields in bytes 4 to 23 and the flags in byte 24, while bytes 25 to 27 stay zero. A clock of
  // 148500 is 0x24414 and goes in as 14 44 02 00.
  Bytes r(28, 0);
  for (int i = 0; i < 4; ++i) r[i] = uint8_t(clockKHz >> (8 * i));
  for (int i = 0; i < 10; ++i) {
    r[4 + 2 * i] = uint8_t(fields[i]);
    r[5 + 2 * i] = uint8_t(fields[i] >> 8);
  }
  r[24] = flags;
  return r;
}

// Takes the fields in the order timingRecord writes them, so one array both fills the table and
// checks what was read back. The polarities are arguments because they follow the flags byte: 0x80
// gives positive horizontal and negative vertical, 0x40 the reverse, 0xC0 both positive and 0x00
// both negative. The interlace and descriptor checks are fixed, so it suits only progressive
// timings that fit a descriptor.
void expectTiming(const DisplayTiming& t, uint32_t clock, std::array<uint16_t, 10> f, uint32_t hPol,
                  uint32_t vPol) {
  EXPECT_EQ(t.PixelClockKHz, clock);
  EXPECT_EQ(t.HorizontalActive, f[0]);
  EXPECT_EQ(t.HorizontalBlank, f[1]);
  EXPECT_EQ(t.HorizontalSyncOffset, f[2]);
  EXPECT_EQ(t.HorizontalSyncWidth, f[3]);
  EXPECT_EQ(t.VerticalActive, f[4]);
  EXPECT_EQ(t.VerticalBlank, f[5]);
  EXPECT_EQ(t.VerticalSyncOffset, f[6]);
  EXPECT_EQ(t.VerticalSyncWidth, f[7]);
  EXPECT_EQ(t.HorizontalImageSizeMm, f[8]);
  EXPECT_EQ(t.VerticalImageSizeMm, f[9]);
  EXPECT_EQ(t.Interlaced, 0);
  EXPECT_EQ(t.HorizontalSyncPolarity, hPol);
  EXPECT_EQ(t.VerticalSyncPolarity, vPol);
  EXPECT_EQ(t.DescriptorFit, kDescriptorFits);
}

// Four horizontal values, four vertical ones, then the image width and height in millimetres. The
// four timings have different active sizes, so one read from the wrong slot fails in expectTiming.
constexpr std::array<uint16_t, 10> kExternalTiming = {1920, 280, 88, 44, 1080, 45, 4, 5, 527, 296};
constexpr std::array<uint16_t, 10> kPanel3Timing = {2560, 160, 48, 32, 1600, 46, 3, 6, 344, 215};
constexpr std::array<uint16_t, 10> kPanel0Timing = {1366, 160, 48, 32, 768, 22, 3, 5, 309, 174};
constexpr std::array<uint16_t, 10> kPanel2Timing = {1080, 120, 60, 20, 1920, 30, 10, 4, 68, 121};

// Fills the configuration table in pieces, so a test adds only the blocks it needs. The tests
// write the table, load it, build the outputs, inspect the records and then release them; record
// pointers belong to the built outputs and must not be used after the release.
class RecordsTest : public OutputsTest {
 protected:
  // Feature: bit 6 and hot-plug polling on; down-spread direct only.
  void addFeature(TableBuilder& t) {
    t.set8(kFeature, 1, 0xC0);
    t.set8(kFeature, 4, 0x08);
  }

  // Entry 0: DP/HDMI/DVI on port code 15 (port 5), output bit 16 (index 3).
  void addConnector(TableBuilder& t) {
    addEntry(t, 0, 0x60D6, 16, 15, /*aux*/ 0x20, /*ddc*/ 3);
    // Bytes 5 and 6 feed two members apiece. 0x40 | 0x15 comes back as PortOption5High 1 and
    // PortOption5Low 0x15; 0x2A has bit 6 clear, so PortOption6High is 0.
    t.set8(kChild, entryOffset(0, 5), 0x40 | 0x15);
    t.set8(kChild, entryOffset(0, 6), 0x2A);
    // The upper three bits hold the HDMI rate code and the rest a separate option: 0xAC splits
    // into 5 and 0x0C.
    t.set8(kChild, entryOffset(0, 7), (5 << 5) | 0x0C);
    t.set8(kChild, entryOffset(0, 10), 0x00);
    t.set8(kChild, entryOffset(0, 23), (1 << 6) | 0x04 | 0x01);  // 2 lanes, adaptor, flag 0
    t.set8(kChild, entryOffset(0, 33), 0x02);                    // flag B only
    t.set8(kChild, entryOffset(0, 38), 0x0D);
    // External timings start at byte 450, right behind sixteen 28-byte panel timings that start at
    // byte 2. The slot is the output's DisplayIndex, here 3, which puts the record at byte 534.
    t.setBytes(kTiming, 450 + 28 * 3, timingRecord(148500, kExternalTiming, 0x80));
  }

  // eDP panel data of panel index 3 (and a timing for panel 0).
  void addEdpPanel3(TableBuilder& t) {
    const size_t a = 3;
    uint16_t delays[5] = {2100, 2200, 2300, 2400, 2500};
    // The delays take ten bytes a panel, so panel 3's lie at bytes 30 to 39. Their distinct values
    // pin the order: PowerOnWait, PowerOnToBacklight, BacklightOffToPowerOff, PowerDownDelay,
    // PowerCycleDelay.
    for (int i = 0; i < 5; ++i) t.set16(kEdp, 10 * a + 2 * i, delays[i]);
    t.set32(kEdp, 160, 2u << (2 * a));                            // 30 bpp
    // The fields are packed as nibbles, 0x1230 here. The lane nibble holds 3 for four lanes, while
    // the other two values are stored as they are.
    t.set16(kEdp, 164 + 2 * a, (1 << 12) | (2 << 8) | (3 << 4));  // 4 lanes, pre 2, swing 1
    t.set16(kEdp, 202, 1u << a);
    // Link codes take four bits a panel from byte 204 on, so panel 3 owns the upper half of byte
    // 205 and the lower half belongs to panel 2.
    t.set8(kEdp, 205, 0x90);  // link code 9 at bits 12..15
    t.set16(kEdp, 212, 1u << a);
    t.set16(kEdp, 216 + 4 * a, 11);
    t.set16(kEdp, 218 + 4 * a, 12);
    t.set16(kEdp, 280, 1u << a);
    // The low nibble is the preset pre-emphasis and the high nibble the voltage swing; the unequal
    // values 1 and 2 would show a swap.
    t.set8(kEdp, 282 + a, 0x21);
    t.set16(kEdp, 748 + 2 * a, 13500);
    t.set16(kEdp, 780 + 2 * a, 27000);
    t.set16(kEdp, 10 * 0, 777);  // panel 0's power-on wait must not be used for panel 3
    t.setBytes(kIdentity, 66 * a + 56, {0x4C, 0x2D, 0x10, 0x20, 0x01, 0x02, 0x03, 0x04, 0x30, 0x1E});
    t.setBytes(kIdentity, 1056 + 13 * a, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    t.set8(kIdentity, 1282 + a, 4);
    t.setBytes(kIdentity, 1298 + 4 * a, {1, 2, 3, 4});
    t.set16(kIdentity, 1362, 1u << a);
    // Bit 2 is the polarity, and BacklightPolarity keeps it in place: the record holds 4, not 1.
    t.set8(kBacklight, 1 + 6 * a, 0x05);
    t.set16(kBacklight, 2 + 6 * a, 200);
    // The high nibble is PanelIndex and the low nibble is one above BacklightControl: 0x52 gives
    // index 5 and control 1, and the DSI table's 0x13 gives index 1 and control 2.
    t.set8(kBacklight, 113 + a, 0x52);
    t.set32(kBacklight, 129 + 4 * a, 300);
    t.set32(kBacklight, 193 + 4 * a, 10);
    // The brightness width in bits sets the maximum to 2^n - 1, so 8 gives 255.
    t.set8(kBacklight, 257 + a, 8);
    // Stored in tens: 25 becomes a BacklightValue of 250.
    t.set16(kBacklight, 273 + 2 * a, 25);
    t.set16(kSelect, 8, 1u << a);
    // Rotation takes two bits a panel, which puts panel 3's code at bits 6 and 7.
    t.set32(kSelect, 26, 2u << (2 * a));  // 180 degrees
    t.setBytes(kTiming, 2 + 28 * a, timingRecord(348000, kPanel3Timing, 0x40));
    t.setBytes(kTiming, 2 + 28 * 0, timingRecord(76000, kPanel0Timing, 0xC0));
    t.setBytes(kIdentity, 66 * 0 + 56, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA});
    // Writes the same 32-bit word as the depth line further up, so it has to repeat panel 3's
    // code; with panel 0's bits alone, panel 3 would lose its 30 bpp. The word becomes 0x81: code
    // 2 at bits 6 and 7, code 1 at bits 0 and 1.
    t.set32(kEdp, 160, (2u << (2 * a)) | 1u);  // panel 0: 24 bpp
  }

  // The casts here and in panel() are unchecked. The caller must know the output's kind: DP, HDMI
  // and DVI outputs carry a PortRecord, eDP and DSI outputs a PanelRecord.
  PortRecord* port(DisplayOutput* o) { return static_cast<PortRecord*>(o->KindRecord); }
  PanelRecord* panel(DisplayOutput* o) { return static_cast<PanelRecord*>(o->KindRecord); }
  std::vector<DisplayOutput*> configured() { return listOutputs(&gDriver.outputs.ConfiguredOutputList); }
};

// One table entry becomes three outputs, in the order DP, HDMI, DVI, with records filled from the
// same entry bytes. Of the record members checked here only AuxChannel and DualModeHdmi differ
// between them, so the loop compares the others with constants.
TEST_F(RecordsTest, PortRecordMembersComeFromTheEntryAndFeatureBlock) {
  TableBuilder t;
  addFeature(t);
  addConnector(t);
  load(t);
  BuildConfiguredOutputs();
  auto outs = configured();
  // Has to be an ASSERT, because the loop below indexes three outputs and would run past a shorter
  // list.
  ASSERT_EQ(outs.size(), 3u);

  struct Expect {
    uint32_t kind;
    uint8_t aux;
    uint8_t dualMode;
  };
  // HDMI and DVI on port 5 use AUX channel 0x70 whatever the entry says.
  const Expect expect[3] = {{kOutputKindDp, 0x20, 0}, {kOutputKindHdmi, 0x70, 1}, {kOutputKindDvi, 0x70, 0}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    DisplayOutput* o = outs[i];
    ASSERT_EQ(o->OutputKind, expect[i].kind);
    ASSERT_EQ(o->KindRecordSize, sizeof(PortRecord));
    const PortRecord* p = port(o);
    EXPECT_EQ(o->PortNumber, 5u);
    EXPECT_EQ(o->DisplayIndex, 3u);
    EXPECT_EQ(p->FeatureFlag, 1);
    EXPECT_EQ(p->AuxChannel, expect[i].aux);
    EXPECT_EQ(p->DdcPin, 3);  // variant 1 keeps the code
    EXPECT_EQ(p->SscAllowedDirect, 1);
    EXPECT_EQ(p->SscAllowedBranch, 0);
    EXPECT_EQ(p->PortOption7, 0x0C);
    EXPECT_EQ(p->HdmiRateCode, 5);
    EXPECT_EQ(p->HotPlugPolling, 1);
    EXPECT_EQ(p->PortFlag0, 1);
    EXPECT_EQ(p->PortOption6High, 0);
    EXPECT_EQ(p->PortOption5High, 1);
    EXPECT_EQ(p->PortOption6Low, 0x2A);
    EXPECT_EQ(p->PortOption5Low, 0x15);
    EXPECT_EQ(p->DualModeHdmi, expect[i].dualMode);
    EXPECT_EQ(p->FixedBitsPerPixel, 0u);
    EXPECT_EQ(p->LaneReversal, 0);
    EXPECT_EQ(p->AdaptorHighRate, 1);
    EXPECT_EQ(p->ConnectorFlagA, 1);  // implied by flag B
    EXPECT_EQ(p->ConnectorFlagB, 1);
    EXPECT_EQ(p->RateLimitCode, 5);
    // Lane code 1 in bits 6 and 7 of entry byte 23 means two lanes.
    EXPECT_EQ(p->LaneLimit, 2);
    EXPECT_EQ(p->AuxKind, 0u);
    EXPECT_EQ(p->ReadEdidToDetect, 1);
    expectTiming(o->Timing, 148500, kExternalTiming, kSyncPolarityPositive, kSyncPolarityNegative);
  }
  ReleaseConfiguredOutputs();
}

TEST_F(RecordsTest, DdcPinFollowsThePlatformVariant) {
  TableBuilder t;
  addConnector(t);
  load(t);
  // Has to be set before the build, which translates the DDC code. Code 3 stays 3 under variant 1
  // and becomes pin 9 under variant 2.
  gDriver.core.PlatformVariant = 2;
  BuildConfiguredOutputs();
  auto outs = configured();
  ASSERT_FALSE(outs.empty());
  EXPECT_EQ(port(outs[0])->DdcPin, 9);
  ReleaseConfiguredOutputs();
}

// The panel record is filled in two stages. The build sets what is needed to power and detect the
// panel, and FillEdpPanelOptions later adds the other delays, link training, brightness and
// rotation to the same record.
TEST_F(RecordsTest, EdpPanelBasicThenOptions) {
  TableBuilder t;
  addFeature(t);
  addEdpPanel3(t);
  addEntry(t, 0, 0x1806, 8, 0, /*aux*/ 0x40);
  t.set8(kChild, entryOffset(0, 23), 0x82);  // lane code 2 (4 lanes), lane reversal
  // Byte 0 names the panel of the first internal output directly; 0xFF there would leave the
  // choice to the EDID.
  t.set8(kSelect, 0, 3);
  load(t);
  BuildConfiguredOutputs();
  auto outs = configured();
  ASSERT_EQ(outs.size(), 1u);
  DisplayOutput* o = outs[0];
  EXPECT_EQ(o->AcpiDisplayType, kAcpiDisplayInternalPanel);
  EXPECT_EQ(o->DisplayIndex, 0u);
  ASSERT_EQ(o->KindRecordSize, sizeof(PanelRecord));
  PanelRecord* p = panel(o);

  // At output creation: what detection and the mode set need before the EDID.
  EXPECT_EQ(p->PanelTypeIndex, 3);
  EXPECT_EQ(p->AuxChannel, 0x40);
  EXPECT_EQ(p->LaneReversal, 1);
  EXPECT_EQ(p->LaneLimit, 4);
  EXPECT_EQ(p->PanelIndex, 5);
  EXPECT_EQ(p->PowerOnPoll, 1);
  EXPECT_EQ(p->PowerOnWait, 2100u);
  EXPECT_EQ(p->PowerOnToBacklight, 0u);  // options come with the child
  EXPECT_EQ(p->BitsPerPixel, 30u);
  EXPECT_EQ(p->BacklightMethod, kBacklightMethodPwm);
  EXPECT_EQ(p->PanelParameters[12], 13);
  EXPECT_EQ(p->PanelEdidKey[0], 0x4C);
  expectTiming(o->Timing, 348000, kPanel3Timing, kSyncPolarityNegative, kSyncPolarityPositive);

  // With a fixed panel index nothing has to be resolved, so no EDID is attached. Panel type, depth
  // and power-on wait are checked again below because this stage must leave them as the build set
  // them.
  ASSERT_EQ(FillEdpPanelOptions(o), EFI_SUCCESS);
  EXPECT_EQ(p->PanelTypeIndex, 3);
  EXPECT_EQ(p->BitsPerPixel, 30u);
  EXPECT_EQ(p->PowerOnWait, 2100u);
  EXPECT_EQ(p->PowerOnToBacklight, 2200u);
  EXPECT_EQ(p->BacklightOffToPowerOff, 2300u);
  EXPECT_EQ(p->PowerDownDelay, 2400u);
  EXPECT_EQ(p->PowerCycleDelay, 2500u);
  EXPECT_EQ(p->PwmOnToBacklightOn, 11u);
  EXPECT_EQ(p->BacklightOffToPwmOff, 12u);
  EXPECT_EQ(p->PsrAllowed, 0);
  EXPECT_EQ(p->PanelLinkCode, 9);
  EXPECT_EQ(p->FastTrainingAllowed, 1);
  EXPECT_EQ(p->PresetValid, 1);
  EXPECT_EQ(p->PresetPreEmphasis, 1);
  EXPECT_EQ(p->PresetVoltageSwing, 2);
  EXPECT_EQ(p->FastTrainingRate, 13500);
  EXPECT_EQ(p->FastLaneCount, 4);
  EXPECT_EQ(p->FastPreEmphasis, 2);
  EXPECT_EQ(p->FastVoltageSwing, 1);
  EXPECT_EQ(p->MaxLinkRate, 27000);
  EXPECT_EQ(p->SegmentOverlap, 4);
  EXPECT_EQ(p->Rotation, 180u);
  EXPECT_EQ(p->BacklightControl, 1);
  EXPECT_EQ(p->BacklightPolarity, 4);
  EXPECT_EQ(p->BacklightMethod, 2);
  EXPECT_EQ(p->PanelIndex, 5);
  EXPECT_EQ(p->PwmFrequencyHz, 200u);
  EXPECT_EQ(p->BrightnessMax, 255u);
  EXPECT_EQ(p->BrightnessLevel, 255u);  // 300 clamped to the maximum
  EXPECT_EQ(p->BrightnessMin, 10u);
  EXPECT_EQ(p->BacklightValue, 250u);
  EXPECT_EQ(p->PanelFlag, 1);
  EXPECT_EQ(p->PanelBorders[0], 1);
  EXPECT_EQ(p->PanelBorders[3], 4);
  EXPECT_EQ(p->FeatureFlag, 1);
  EXPECT_EQ(p->SharedTimingOffAllowed, 1);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

struct BrightnessCase {
  const char* name;
  uint32_t level, min, max;
  uint32_t wantLevel, wantMin;
};

// GoogleTest finds this overload through the argument's type and prints the case name in place of
// the raw bytes.
void PrintTo(const BrightnessCase& c, std::ostream* os) { *os << c.name; }

class BrightnessClamp : public ::testing::TestWithParam<BrightnessCase> {};

// Level and minimum are cut to the maximum, and a level under a usable minimum is raised to it, as
// 5 is to 10. A minimum above the maximum is cut without pulling the level up: level 100, minimum
// 300 and maximum 255 end as 100, 255 and 255.
TEST_P(BrightnessClamp, KeepsLevelAndMinimumWithinTheMaximum) {
  const auto& c = GetParam();
  PanelRecord p{};
  p.BrightnessLevel = c.level;
  p.BrightnessMin = c.min;
  p.BrightnessMax = c.max;
  ClampBrightness(&p);
  EXPECT_EQ(p.BrightnessLevel, c.wantLevel);
  EXPECT_EQ(p.BrightnessMin, c.wantMin);
  EXPECT_EQ(p.BrightnessMax, c.max);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrightnessClamp,
    ::testing::Values(BrightnessCase{"LevelAboveMax", 300, 10, 255, 255, 10},
                      BrightnessCase{"MinAboveMax", 100, 300, 255, 100, 255},
                      BrightnessCase{"BothAboveMax", 300, 300, 255, 255, 255},
                      BrightnessCase{"LevelBelowMin", 5, 10, 255, 10, 10},
                      BrightnessCase{"InRange", 128, 10, 255, 128, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- panel choice by EDID
struct ResolveCase {
  const char* name;
  uint32_t edidState;
  size_t edidSize;
  // Which panels' keys match the EDID: 10 = all ten bytes, 8 = the first
  // eight only.
  std::vector<std::pair<size_t, int>> matches;
  uint8_t wantIndex;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// Takes its parameter through WithParamInterface because RecordsTest already brings in the
// GoogleTest base class; TestWithParam would add a second copy of it.
class ResolvePanel : public RecordsTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolvePanel, ChoosesThePanelFromEdidBytes8To17) {
  const auto& c = GetParam();
  const Bytes key = {0x4C, 0x2D, 0x10, 0x20, 0x01, 0x02, 0x03, 0x04, 0x30, 0x1E};
  TableBuilder t;
  addEdpPanel3(t);
  addEntry(t, 0, 0x1806, 8, 0, 0x40);
  t.set8(kSelect, 0, 0xFF);
  // Overwrites the keys addEdpPanel3 stored for panels 0 and 3, so that only the panels listed in
  // the case can match. Panel i gets ten bytes of 0xE0 + i, which match neither the EDID key nor
  // another panel.
  for (size_t i = 0; i < 16; ++i) t.setBytes(kIdentity, 66 * i + 56, Bytes(10, uint8_t(0xE0 + i)));
  for (auto [panelIndex, bytes] : c.matches) {
    Bytes k = key;
    if (bytes == 8) k[9] ^= 0xFF;  // other year
    t.setBytes(kIdentity, 66 * panelIndex + 56, k);
  }
  load(t);
  BuildConfiguredOutputs();
  auto outs = configured();
  ASSERT_EQ(outs.size(), 1u);
  DisplayOutput* o = outs[0];
  PanelRecord* p = panel(o);
  ASSERT_EQ(p->PanelTypeIndex, 0xFF);
  // Until the EDID is known the panel is polled for and panel 0 stands in.
  EXPECT_EQ(p->PowerOnPoll, 1);
  // 2000 is a fixed wait rather than panel 0's entry, which holds 777. The depth and timing
  // checked below do come from panel 0.
  EXPECT_EQ(p->PowerOnWait, 2000u);
  EXPECT_EQ(p->PanelIndex, 0);
  EXPECT_EQ(p->BitsPerPixel, 24u);
  expectTiming(o->Timing, 76000, kPanel0Timing, kSyncPolarityPositive, kSyncPolarityPositive);

  Bytes edid(c.edidSize, 0);
  // Copies as much of the key as fits behind the first eight bytes: 4 bytes for an EDID of 12, 9
  // for 17 and all 10 from 18 on. The size is compared with 8 first because the unsigned
  // subtraction would wrap for a smaller one.
  std::copy(key.begin(), key.begin() + std::min<size_t>(10, c.edidSize > 8 ? c.edidSize - 8 : 0), edid.begin() + 8);
  if (c.edidSize > 0) {
    // The output takes over this pool copy and the release frees it, which the live-block check at
    // the end relies on.
    o->Edid = poolCopy(edid);
    o->EdidSize = uint32_t(edid.size());
  }
  o->EdidState = c.edidState;
  ResolvePanelIndex(o);
  EXPECT_EQ(p->PanelTypeIndex, c.wantIndex);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

// A ten-byte match wins wherever it stands in the table. Without one the last eight-byte match is
// taken, so partial matches at 3 and 7 give 7, and with no match at all the result is panel 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePanel,
    ::testing::Values(ResolveCase{"FullMatchWinsOverLaterPartial", 1, 128, {{3, 10}, {7, 8}}, 3},
                      ResolveCase{"LastPartialMatchWins", 1, 128, {{3, 8}, {7, 8}}, 7},
                      ResolveCase{"FullMatchAfterPartial", 1, 128, {{2, 8}, {9, 10}}, 9},
                      ResolveCase{"NoMatchGivesPanel0", 1, 128, {}, 0},
                      ResolveCase{"NoEdidGivesPanel0", 0, 0, {{3, 10}}, 0},
                      // Bytes 8..17 are not all inside the EDID: they are not read and
                      // the first panel stands in, as without an EDID.
                      ResolveCase{"TruncatedEdidGivesPanel0", 1, 12, {{3, 10}}, 0},
                      ResolveCase{"SeventeenBytesGivePanel0", 1, 17, {{3, 10}}, 0},
                      ResolveCase{"EighteenBytesAreEnough", 1, 18, {{3, 10}}, 3},
                      ResolveCase{"PresentWithoutBufferGivesPanel0", 1, 0, {{3, 10}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The build ran without an EDID and left panel 0's depth and the default wait in the record. The
// options call must first turn 0xFF into index 3 and then refill those members too: the wait goes
// from 2000 to 2100 and the depth from 24 to 30.
TEST_F(RecordsTest, EdpOptionsResolveAnEdidChosenPanelFirst) {
  TableBuilder t;
  addEdpPanel3(t);
  addEntry(t, 0, 0x1806, 8, 0, 0x40);
  t.set8(kSelect, 0, 0xFF);
  load(t);
  BuildConfiguredOutputs();
  DisplayOutput* o = configured().at(0);
  Bytes edid(128, 0);
  const Bytes key = {0x4C, 0x2D, 0x10, 0x20, 0x01, 0x02, 0x03, 0x04, 0x30, 0x1E};
  std::copy(key.begin(), key.end(), edid.begin() + 8);
  o->Edid = poolCopy(edid);
  o->EdidSize = 128;
  o->EdidState = kEdidStatePresent;
  ASSERT_EQ(FillEdpPanelOptions(o), EFI_SUCCESS);
  PanelRecord* p = panel(o);
  EXPECT_EQ(p->PanelTypeIndex, 3);
  EXPECT_EQ(p->PowerOnWait, 2100u);
  EXPECT_EQ(p->BitsPerPixel, 30u);
  EXPECT_EQ(p->Rotation, 180u);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

// ---------------------------------------------------------------- DSI
class DsiRecordTest : public RecordsTest {
 protected:
  static constexpr size_t b = 2;  // the panel index of the second internal panel

  // A DSI panel as entry 0 (second internal panel: output bit 128).
  TableBuilder dsiTable(bool compression, bool goodSequences) {
    TableBuilder t;
    addFeature(t);
    // Port code 23 is expected to become PortNumber 9.
    addEntry(t, 0, 0x1400, 128, 23);
    t.set8(kChild, entryOffset(0, 10), compression ? 0x02 : 0x00);
    t.set8(kChild, entryOffset(0, 23), 0x02);
    // The second internal output takes its panel index from byte 1, next to the first one's in
    // byte 0.
    t.set8(kSelect, 1, b);
    t.set32(kSelect, 26, 1u << (2 * b));  // 90 degrees
    t.block(kDsiConfig, 800 + 4 * 16);
    t.set16(kDsiConfig, 122 * b, 0);           // sequences come from the table
    t.set32(kDsiConfig, 122 * b + 2, 4u << 10);  // 24 bpp
    // Panel records are 122 bytes long, so this is the last byte of panel b's. Reading it back
    // through DsiConfig[121] shows that the record was taken from the right start and to its full
    // length.
    t.set8(kDsiConfig, 122 * b + 121, 0x5A);
    // Five little-endian 16-bit delays, 1 to 5. They follow the six 122-byte panel records, which
    // end at byte 732.
    t.setBytes(kDsiConfig, 732 + 10 * b, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0});
    t.setBytes(kDsiConfig, 792 + 4 * b, {6, 0, 7, 0});
    // Compression record of panel b: 32768-bit buffer, minor 1, 2 slices,
    // 8 bpc, prediction, 8 bpp target, slice-per-line 4, slice height 8.
    t.setBytes(kDsc, 2 + 13 * b, {0, 1, 0, 2, 0, 0, 0, 0, 1, 1, 0x04, 8, 0});
    t.set8(kBacklight, 1 + 6 * b, 0x02);
    t.set16(kBacklight, 2 + 6 * b, 1000);
    t.set8(kBacklight, 113 + b, 0x13);
    t.set32(kBacklight, 129 + 4 * b, 90);
    t.set32(kBacklight, 193 + 4 * b, 200);  // min above the maximum of 127
    t.set8(kBacklight, 257 + b, 7);
    t.set8(kIdentity, 1282 + b, 6);
    t.setBytes(kTiming, 2 + 28 * b, timingRecord(141000, kPanel2Timing, 0x00));
    // Sequence block, version 3: one entry for panel 0, one for panel b with
    // sequences 1 and 5 and the terminating 0.
    Bytes entries;
    // An entry is the panel index, a 32-bit little-endian size and then that many bytes of
    // sequences.
    auto addSeqEntry = [&](uint8_t panelIndex, const Bytes& seqs) {
      entries.push_back(panelIndex);
      uint32_t size = uint32_t(seqs.size());
      for (int i = 0; i < 4; ++i) entries.push_back(uint8_t(size >> (8 * i)));
      entries.insert(entries.end(), seqs.begin(), seqs.end());
    };
    // A minimal entry holding just the terminator. It stands before panel b's, so the search has
    // to step over its 6 bytes to find the right one.
    addSeqEntry(0, {0});
    // Inside an entry a sequence is its number, a 32-bit length and that many bytes: 8 bytes for
    // sequence 1, 6 for sequence 5 and 1 for the terminator, 15 in all.
    Bytes seqs = {1, 3, 0, 0, 0, 9, 9, 9,  // sequence 1: three element bytes
                  5, 1, 0, 0, 0, 0,         // sequence 5: just its end element
                  0};
    // Changes the low byte of the length from 3 to 200, while only 10 bytes follow the length
    // field.
    if (!goodSequences) seqs[1] = 200;  // sequence 1 claims to run past its entry
    addSeqEntry(uint8_t(b), seqs);
    // The five header bytes are the version and the 32-bit size of all entries. The entries take 6
    // + 20 = 26 bytes, so the block is 31 bytes long.
    Bytes& d = t.block(kDsiSequence, 5 + entries.size());
    d[0] = 3;
    uint32_t s = uint32_t(entries.size());
    for (int i = 0; i < 4; ++i) d[1 + i] = uint8_t(s >> (8 * i));
    std::copy(entries.begin(), entries.end(), d.begin() + 5);
    return t;
  }
};

TEST_F(DsiRecordTest, UncompressedPanelMembers) {
  load(dsiTable(false, true));
  BuildConfiguredOutputs();
  auto outs = configured();
  ASSERT_EQ(outs.size(), 1u);
  DisplayOutput* o = outs[0];
  EXPECT_EQ(o->OutputKind, kOutputKindDsi);
  EXPECT_EQ(o->PortNumber, 9u);
  EXPECT_EQ(o->DisplayIndex, 1u);
  PanelRecord* p = panel(o);
  EXPECT_EQ(p->LaneReversal, 1);
  ASSERT_NE(p->DsiConfig, nullptr);
  EXPECT_EQ(p->DsiConfig[121], 0x5A);
  ASSERT_NE(p->DsiPowerDelays, nullptr);
  EXPECT_EQ(p->DsiPowerDelays[0], 1);
  EXPECT_EQ(p->DsiPowerDelays[4], 5);
  ASSERT_NE(p->DsiSequenceDelays, nullptr);
  EXPECT_EQ(p->DsiSequenceDelays[1], 7);
  ASSERT_NE(p->DsiSequences, nullptr);
  EXPECT_EQ(p->DsiSequences->Version, 3);
  // Sequences are stored at their number minus one, and the pointer starts at the number byte
  // itself: slot 0 begins with 1 and slot 4 with 5.
  ASSERT_NE(p->DsiSequences->Sequence[0], nullptr);
  EXPECT_EQ(p->DsiSequences->Sequence[0][0], 1);
  ASSERT_NE(p->DsiSequences->Sequence[4], nullptr);
  EXPECT_EQ(p->DsiSequences->Sequence[4][0], 5);
  EXPECT_EQ(p->BitsPerPixel, 24u);
  EXPECT_EQ(p->CompressionEnabled, 0);
  EXPECT_EQ(p->SegmentOverlap, 6);
  EXPECT_EQ(p->Rotation, 90u);
  expectTiming(o->Timing, 141000, kPanel2Timing, kSyncPolarityNegative, kSyncPolarityNegative);
  EXPECT_EQ(p->BacklightControl, 2);
  EXPECT_EQ(p->BacklightPolarity, 0);
  EXPECT_EQ(p->PanelIndex, 1);
  EXPECT_EQ(p->BacklightMethod, kBacklightMethodPwm);  // set by output creation
  EXPECT_EQ(p->PwmFrequencyHz, 1000u);
  EXPECT_EQ(p->BrightnessMax, 127u);
  // The stored minimum of 200 is cut to 127, the maximum for 7 bits. The level of 90 stays, as in
  // the MinAboveMax case.
  EXPECT_EQ(p->BrightnessMin, 127u);
  EXPECT_EQ(p->BrightnessLevel, 90u);
  EXPECT_EQ(p->PanelTypeIndex, b);
  EXPECT_EQ(p->FeatureFlag, 1);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(DsiRecordTest, CompressionParametersAndTheirBitsPerPixel) {
  load(dsiTable(true, true));
  BuildConfiguredOutputs();
  PanelRecord* p = panel(configured().at(0));
  EXPECT_EQ(p->CompressionEnabled, 1);
  const DsiCompressionParams& c = p->Compression;
  EXPECT_EQ(c.VersionMajor, 1);
  EXPECT_EQ(c.VersionMinor, 1);
  EXPECT_EQ(c.BufferSizeBits, 32768u);
  EXPECT_EQ(c.SliceCount, 2);
  EXPECT_EQ(c.BitsPerComponent, 8);
  EXPECT_EQ(c.SlicePerLine, 4u);
  // The target is kept in sixteenths of a bit: 8 bpp * 16 = 128.
  EXPECT_EQ(c.BitsPerPixelX16, 128u);
  EXPECT_EQ(c.SliceHeight, 8);
  EXPECT_EQ(c.PredictionEnabled, 1);
  EXPECT_EQ(c.RgbInput, 1);
  EXPECT_EQ(p->BitsPerPixel, 8u);  // the compressed target, not the pixel format
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

// The order of filling decides what is left after a failure. The configuration copy is made before
// the parse, while depth, panel index and timing come after it and keep their zero values. The
// output itself stays in the list.
TEST_F(DsiRecordTest, FailedSequenceParseLeavesNoSequencesNoDepthNoTiming) {
  load(dsiTable(false, false));
  BuildConfiguredOutputs();
  DisplayOutput* o = configured().at(0);
  PanelRecord* p = panel(o);
  EXPECT_EQ(p->DsiSequences, nullptr);
  EXPECT_NE(p->DsiConfig, nullptr);  // filled before the parse
  EXPECT_EQ(p->BitsPerPixel, 0u);
  EXPECT_EQ(p->PanelTypeIndex, 0);
  EXPECT_EQ(o->Timing.PixelClockKHz, 0u);
  EXPECT_EQ(o->Timing.HorizontalActive, 0u);
  EXPECT_EQ(o->Timing.DescriptorFit, 0u);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(DsiRecordTest, EveryAllocationFailureLeavesNothingBehind) {
  load(dsiTable(true, true));
  // Count the allocations of a full build, then fail each one in turn.
  BuildConfiguredOutputs();
  // Read before the release and the failing builds, so that it covers the complete build alone and
  // gives the loop its upper bound.
  const uint64_t total = allocations();
  ReleaseConfiguredOutputs();
  ASSERT_GE(total, 6u);  // output, record, three DSI buffers, sequences
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    failAllocation(n);
    BuildConfiguredOutputs();
    auto outs = configured();
    // Without the first allocation there is no output to list. A later failure leaves the output
    // in the list with a partly filled record.
    EXPECT_EQ(outs.size(), n == 1 ? 0u : 1u);
    ReleaseConfiguredOutputs();
    EXPECT_EQ(liveBlocks(), 0u);
    // The release must cope with records whose buffers were only partly allocated: what exists is
    // freed once, and nothing that was not allocated is freed.
    EXPECT_EQ(badFrees(), 0u);
  }
}

}  // namespace
}  // namespace outputs_test
