/*
 * Turns raw configuration-table blocks into plain structs, one decoder per block layout. Each
 * decoder starts from a zeroed struct, computes the byte offset of its panel, entry or record, and
 * reads fields through the bounds-checked Span helpers. The decoders keep no state and report no
 * errors: a missing field reads as 0 and then goes through the same mapping as a stored 0, so some
 * results are nonzero defaults. Table version and platform variant are passed in by the caller
 * where a layout depends on them.
 */
#include "config_table/table_blocks.h"

namespace {

// A per-panel bit of a 16-bit word; absent for panels beyond the array.
UINT8 PanelBit(UINT16 word, UINTN panel) { return panel < kPanelCount ? (UINT8)((word >> panel) & 1) : 0; }

// A field of `bits` bits per panel in a 32- or 64-bit word.
UINT32 PanelField(UINT64 word, UINTN panel, UINTN bits) {
  // The second test keeps the shift below 64, since a larger one is undefined. With 4-bit fields
  // panel 15 shifts by 60, the highest that fits.
  if (panel >= kPanelCount || panel * bits >= 64) return 0;
  return (UINT32)((word >> (panel * bits)) & ((1u << bits) - 1));
}

// Offsets of per-panel fields; a panel index beyond the array points far past
// any block (with room for the small field offsets added to it), so its
// fields read as absent.
constexpr UINTN kAbsentOffset = ((UINTN)-1) >> 1;
// For example, base 216 with stride 4 puts panel 3 at 228.
UINTN PanelOffset(UINTN base, UINTN stride, UINTN panel) {
  return panel < kPanelCount ? base + stride * panel : kAbsentOffset;
}

constexpr UINT32 kDetectionWaitCapMs = 10000;

}  // namespace

FeatureSettings DecodeFeatureBlock(ByteSpan data) {
  FeatureSettings f = {};
  const UINT8 options = SpanRead8(data, 1);
  const UINT8 spread = SpanRead8(data, 4);
  const UINT8 wait = SpanRead8(data, 5) & 0x7F;
  f.FallbackOutput = (options & 0x01) != 0 ? TRUE : FALSE;
  f.FeatureFlag = (options >> 6) & 1;
  f.HotPlugPolling = (options >> 7) & 1;
  f.SscAllowedDirect = (spread >> 3) & 1;
  f.SscAllowedBranch = (spread >> 5) & 1;
  // The 7-bit value can reach 127, but values above 100 are held at the cap: 30 gives 3000 ms, and
  // both 100 and 120 give 10000 ms.
  f.DetectionWaitMs = wait > 100 ? kDetectionWaitCapMs : (UINT32)wait * 100;
  return f;
}

// Several codes share one port, such as 13 and 14 for port 4. Result 0 means no known port, which
// is also what an absent code byte yields.
UINT8 MapPortCode(UINT8 portCode) {
  switch (portCode) {
    case 1: case 7: return 1;
    case 2: case 8: return 2;
    case 3: case 9: return 3;
    case 13: case 14: return 4;
    case 15: case 16: return 5;
    case 17: case 18: return 6;
    case 19: case 20: return 7;
    case 21: return 8;
    case 23: return 9;
    default: return 0;
  }
}

// Variant 1 uses the code as the pin directly, while variants 2 to 4 translate it, so code 3
// becomes pin 9. Other variants, and codes outside 1..6 on variants 2 to 4, give 0.
UINT8 MapDdcPin(UINT8 ddcPinCode, UINT32 platformVariant) {
  switch (platformVariant) {
    case 1:
      return ddcPinCode;
    case 2: case 3: case 4:
      switch (ddcPinCode) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 9;
        case 4: return 10;
        case 5: return 11;
        case 6: return 12;
        default: return 0;
      }
    default:
      return 0;
  }
}

UINT8 LaneLimitFromCode(UINT8 laneCode, UINT16 tableVersion) {
  // Older tables do not define the lane bits, so they are ignored and no limit below 4 is applied.
  if (tableVersion < kTableVersionLaneLimits) return 4;
  // Codes 2 and 3 both mean 4 lanes. A zero code, including one from an absent byte, limits the
  // port to a single lane.
  switch (laneCode & 3) {
    case 0: return 1;
    case 1: return 2;
    default: return 4;
  }
}

ChildDeviceEntry DecodeChildDeviceEntry(ByteSpan childBlockData, UINTN entryIndex, UINT16 tableVersion,
                                        UINT32 platformVariant) {
  ChildDeviceEntry e = {};
  // Entry 2 starts at 5 + 39 * 2 = 83. An index past the last entry selects the empty span, so the
  // reads below give 0 and need no index checks of their own.
  const ByteSpan entry = entryIndex < kChildDeviceEntryCount
                             ? SpanSlice(childBlockData, kChildDeviceFirstEntry + kChildDeviceEntrySize * entryIndex,
                                         kChildDeviceEntrySize)
                             : kEmptySpan;
  e.OutputBit = SpanRead16(entry, 0);
  e.DeviceType = SpanRead16(entry, 2);
  const UINT8 option5 = SpanRead8(entry, 5);
  const UINT8 option6 = SpanRead8(entry, 6);
  const UINT8 option7 = SpanRead8(entry, 7);
  e.PortOption5High = (option5 >> 6) & 1;
  e.PortOption5Low = option5 & 0x3F;
  e.PortOption6High = (option6 >> 6) & 1;
  e.PortOption6Low = option6 & 0x3F;
  // An option byte of 0x65 splits into PortOption7 = 5 and HdmiRateCode = 3.
  e.PortOption7 = option7 & 0x1F;
  e.HdmiRateCode = (option7 >> 5) & 0x7;
  const UINT8 ddc = SpanRead8(entry, 10);
  e.NoDdc = ddc & 1;
  // An absent entry therefore reports ReadEdidToDetect as 1. DeviceType 0 is what marks it as
  // describing no output.
  e.ReadEdidToDetect = e.NoDdc ? 0 : 1;
  e.CompressionEnabled = (ddc >> 1) & 1;
  e.PortCode = SpanRead8(entry, 16);
  e.PortNumber = MapPortCode(e.PortCode);
  e.DdcPinCode = SpanRead8(entry, 19);
  e.DdcPin = MapDdcPin(e.DdcPinCode, platformVariant);
  const UINT8 port = SpanRead8(entry, 23);
  e.PortFlag0 = port & 1;
  e.LaneReversal = (port >> 1) & 1;
  e.AdaptorHighRate = (port >> 2) & 1;
  e.LaneLimit = LaneLimitFromCode((port >> 6) & 3, tableVersion);
  e.AuxChannel = SpanRead8(entry, 25);
  const UINT8 connector = SpanRead8(entry, 33);
  e.ConnectorFlagB = (connector >> 1) & 1;
  e.ConnectorFlagA = ((connector & 1) != 0 || e.ConnectorFlagB != 0) ? 1 : 0;
  e.RateLimitCode = SpanRead8(entry, 38) & 0x7;
  return e;
}

UINT16 DisplayCombinationCount(ByteSpan data) { return SpanRead16(data, 0); }

DisplayCombination DecodeDisplayCombination(ByteSpan data, UINTN combinationIndex) {
  DisplayCombination c = {};
  // The count comes from the table itself, so it bounds the index but not the data. A combination
  // counted yet lying beyond the block still decodes to zero masks.
  if (combinationIndex >= DisplayCombinationCount(data)) return c;
  // Combinations follow the 16-bit count in 4-byte steps: number 3 has its masks at 14 and 16.
  c.FirstMask = SpanRead16(data, 2 + 4 * combinationIndex);
  c.SecondMask = SpanRead16(data, 4 + 4 * combinationIndex);
  return c;
}

PanelSelectSettings DecodePanelSelectBlock(ByteSpan data) {
  PanelSelectSettings s = {};
  s.FirstPanelIndex = SpanRead8(data, 0);
  s.SecondPanelIndex = SpanRead8(data, 1);
  s.PanelFlags = SpanRead16(data, 8);
  s.RotationCodes = SpanRead32(data, 26);
  return s;
}

UINT8 PanelSelectFlag(const PanelSelectSettings& select, UINTN panel) { return PanelBit(select.PanelFlags, panel); }

UINT32 PanelRotationDegrees(const PanelSelectSettings& select, UINTN panel) {
  // Codes 0..3 become 0, 90, 180 and 270 degrees. With RotationCodes 0x24, panel 1 reads code 1
  // for 90 and panel 2 reads code 2 for 180.
  return PanelField(select.RotationCodes, panel, 2) * 90;
}

EdpPanelSettings DecodeEdpPanel(ByteSpan data, UINTN panel, UINT16 tableVersion) {
  EdpPanelSettings p = {};
  // The ten delay bytes of panel 3 start at 30. Those of panel 15 end at 160, right where the
  // packed color depth word begins.
  const UINTN delays = PanelOffset(0, 10, panel);
  p.PowerOnWait = SpanRead16(data, delays + 0);
  p.PowerOnToBacklight = SpanRead16(data, delays + 2);
  p.BacklightOffToPowerOff = SpanRead16(data, delays + 4);
  p.PowerDownDelay = SpanRead16(data, delays + 6);
  p.PowerCycleDelay = SpanRead16(data, delays + 8);
  static constexpr UINT32 kBitsPerPixel[4] = {18, 24, 30, 36};
  // The 2-bit field cannot index past the four depths. An absent word selects 18 bits per pixel,
  // not 0.
  p.BitsPerPixel = kBitsPerPixel[PanelField(SpanRead32(data, 160), panel, 2)];

  const UINT16 fast = SpanRead16(data, PanelOffset(164, 2, panel));
  const UINT8 laneCode = (fast >> 4) & 0xF;
  // A word of 0x2130 has lane code 3 and gives 4 lanes, pre-emphasis 1 and voltage swing 2. Codes
  // without a mapping pass through, so the count can be a value other than 1, 2 or 4.
  p.FastLaneCount = laneCode == 0 ? 1 : laneCode == 1 ? 2 : laneCode == 3 ? 4 : laneCode;
  p.FastPreEmphasis = (fast >> 8) & 0xF;
  p.FastVoltageSwing = (fast >> 12) & 0xF;

  p.PowerOnPoll = PanelBit(SpanRead16(data, 202), panel);
  p.PanelLinkCode = (UINT8)PanelField(SpanRead64(data, 204), panel, 4);
  p.FastTrainingAllowed = PanelBit(SpanRead16(data, 212), panel);
  p.PwmOnToBacklightOn = SpanRead16(data, PanelOffset(216, 4, panel));
  p.BacklightOffToPwmOff = SpanRead16(data, PanelOffset(218, 4, panel));
  // In older tables PresetValid keeps its initial 0. The preset levels below are read whatever the
  // version, so they mean something only when this flag is set.
  if (tableVersion >= kTableVersionPresets) p.PresetValid = PanelBit(SpanRead16(data, 280), panel);
  const UINT8 preset = SpanRead8(data, PanelOffset(282, 1, panel));
  p.PresetPreEmphasis = preset & 0xF;
  p.PresetVoltageSwing = (preset >> 4) & 0xF;
  p.FastTrainingRate = SpanRead16(data, PanelOffset(748, 2, panel));
  // An old version, an absent field and a stored 0 all end up as 0 here and so share the default
  // rate.
  const UINT16 maxRate = tableVersion >= kTableVersionLaneLimits ? SpanRead16(data, PanelOffset(780, 2, panel)) : 0;
  p.MaxLinkRate = maxRate != 0 ? maxRate : kDefaultMaxLinkRate;
  return p;
}

PanelIdentity DecodePanelIdentity(ByteSpan data, UINTN panel, UINT16 tableVersion) {
  PanelIdentity id = {};
  // Identity records are 66 bytes apart, of which only the 10 key bytes are copied: panel 1 has
  // its key at 56 + 66 = 122.
  SpanCopy(data, PanelOffset(56, 66, panel), id.EdidKey, sizeof(id.EdidKey));
  SpanCopy(data, PanelOffset(1056, 13, panel), id.PanelParameters, sizeof(id.PanelParameters));
  if (tableVersion >= kTableVersionSegmentOverlap) id.SegmentOverlap = SpanRead8(data, PanelOffset(1282, 1, panel));
  const UINTN borders = PanelOffset(1298, 4, panel);
  for (UINTN i = 0; i < 4; ++i) id.PanelBorders[i] = SpanRead8(data, borders + i);
  id.SharedTimingOffAllowed = PanelBit(SpanRead16(data, 1362), panel);
  return id;
}

BacklightSettings DecodeBacklight(ByteSpan data, UINTN panel) {
  BacklightSettings b = {};
  const UINT8 control = SpanRead8(data, PanelOffset(1, 6, panel));
  b.BacklightControl = control & 3;
  // The bit is kept in its original position, so the result is 4 or 0 and must not be compared
  // with 1.
  b.BacklightPolarity = (control & 4) != 0 ? 4 : 0;
  b.PwmFrequencyHz = SpanRead16(data, PanelOffset(2, 6, panel));
  const UINT8 method = SpanRead8(data, PanelOffset(113, 1, panel));
  b.BacklightMethod = method & 0xF;
  b.PanelIndex = (method >> 4) & 0xF;
  b.BrightnessLevel = SpanRead32(data, PanelOffset(129, 4, panel));
  b.BrightnessMin = SpanRead32(data, PanelOffset(193, 4, panel));
  b.BrightnessBits = SpanRead8(data, PanelOffset(257, 1, panel)) & 0x1F;
  // 8 bits give 255 and an absent width of 0 gives 0. The mask above limits the width to 31, so
  // the result fits in 32 bits.
  b.BrightnessMax = (UINT32)((1ull << b.BrightnessBits) - 1);
  b.BacklightValue = SpanRead16(data, PanelOffset(273, 2, panel));
  return b;
}

DsiPanelConfig DecodeDsiConfig(ByteSpan data, UINTN panel) {
  DsiPanelConfig d = {};
  const UINTN config = PanelOffset(0, kDsiConfigSize, panel);
  SpanCopy(data, config, d.Config, sizeof(d.Config));
  SpanCopy(data, PanelOffset(732, kDsiPowerDelaysSize, panel), d.PowerDelays, sizeof(d.PowerDelays));
  SpanCopy(data, PanelOffset(792, kDsiSequenceDelaysSize, panel), d.SequenceDelays, sizeof(d.SequenceDelays));
  // The remaining fields are read from the private copy. An absent configuration is all zeros
  // there, so it reports SequencesFromTable as TRUE and BitsPerPixel as 0.
  const ByteSpan own = {d.Config, sizeof(d.Config)};
  d.SequencesFromTable = SpanRead16(own, 0) == 0 ? TRUE : FALSE;
  // A word of 0x1000 has 4 in bits 13..10 and selects 24 bits per pixel. Codes 1 to 3 all map to
  // 18.
  switch ((SpanRead32(own, 2) >> 10) & 0xF) {
    case 1: case 2: case 3: d.BitsPerPixel = 18; break;
    case 4: d.BitsPerPixel = 24; break;
    case 5: d.BitsPerPixel = 30; break;
    case 6: d.BitsPerPixel = 36; break;
    default: d.BitsPerPixel = 0; break;
  }
  return d;
}

DscPanelParameters DecodeDscParameters(ByteSpan data, UINTN panel) {
  DscPanelParameters p = {};
  // The slice takes a plain offset rather than PanelOffset, so the panel range is checked here.
  // Panel 2 has its record at 2 + 13 * 2 = 28.
  const ByteSpan record =
      panel < kPanelCount ? SpanSlice(data, 2 + kDscRecordSize * panel, kDscRecordSize) : kEmptySpan;
  static constexpr UINT32 kBufferSizes[4] = {8192, 32768, 131072, 524288};
  // An absent record still yields usable-looking values: buffer size 8192, minor version 1, 8 bits
  // per component and target 96. Callers cannot recognize a missing record from these fields.
  p.BufferSize = kBufferSizes[SpanRead8(record, 1) & 3];
  p.VersionMinor = (UINT8)(SpanRead8(record, 2) + 1);
  const UINT32 slices = SpanRead32(record, 3);
  // Requests are rounded down to a supported count: 3 becomes 2, and 7 becomes 4.
  p.SliceCount = slices >= 4 ? 4 : slices >= 2 ? 2 : slices == 1 ? 1 : 0;
  p.BitsPerComponent = (UINT8)(SpanRead8(record, 7) + 8);
  p.PredictionFlag = SpanRead8(record, 8) & 1;
  static constexpr UINT32 kTargets[5] = {96, 128, 160, 192, 240};
  const UINT8 target = SpanRead8(record, 9);
  // The comparison keeps the index inside the five targets.
  p.TargetBitsPerPixelX16 = target < 5 ? kTargets[target] : 0;
  const UINT8 perLine = SpanRead8(record, 10);
  // The larger choice wins when both bits are set, so 6 gives 4. Bit 0 alone gives 0.
  p.SlicePerLine = (perLine & 4) != 0 ? 4 : (perLine & 2) != 0 ? 2 : 0;
  p.SliceHeight = SpanRead16(record, 11);
  return p;
}

// Panel 15 ends at 2 + 28 * 16 = 450, which is where the external records begin.
BOOLEAN CopyPanelTimingRecord(ByteSpan data, UINTN panel, UINT8 record[kTimingRecordSize]) {
  return SpanCopy(data, PanelOffset(2, kTimingRecordSize, panel), record, kTimingRecordSize);
}

BOOLEAN CopyExternalTimingRecord(ByteSpan data, UINTN displayIndex, UINT8 record[kTimingRecordSize]) {
  // Display 7 starts at 450 + 28 * 7 = 646. An index of 8 or more gets the absent offset, so the
  // copy fails instead of reading the data behind the array.
  const UINTN offset = displayIndex < kExternalTimingCount ? 450 + kTimingRecordSize * displayIndex : kAbsentOffset;
  return SpanCopy(data, offset, record, kTimingRecordSize);
}

UINT8 ModeListCount(ByteSpan data) { return SpanRead8(data, 0); }

ModeListEntry DecodeModeListEntry(ByteSpan data, UINTN entryIndex) {
  ModeListEntry m = {};
  // The stored count limits the index. An entry that is counted but lies outside the block decodes
  // to zero Flags, so its enabled bit is clear.
  if (entryIndex >= ModeListCount(data)) return m;
  const ByteSpan entry = SpanSlice(data, 2 + kModeListEntrySize * entryIndex, kModeListEntrySize);
  m.Flags = SpanRead8(entry, 0);
  m.Width = SpanRead16(entry, 2);
  m.Height = SpanRead16(entry, 4);
  m.DeviceMask = SpanRead16(entry, 26);
  return m;
}
