/*
 * Brings up the main link of a DP or eDP output. The full path takes the link settings from the
 * output's record, writes rate and lane count to the sink, then runs clock recovery and channel
 * equalization, and both phases switch the transmitter's pattern before the sink's. Each phase
 * checks lane status, reads the levels the sink asks for and applies them until the link holds or
 * a limit ends the phase. The fast path sends the patterns for fixed times and checks status once.
 * The fallback functions only edit rate, lane count or rate index in the record, for the caller's
 * next attempt. The transport register follows the driver's current transcoder, so that must be
 * set before training.
 */
#include "links/dp_training.h"

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "core/register_access.h"
#include "core/registers/port_registers.h"
#include "links/aux_channel.h"
#include "links/port_function.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kAuxKindPanel = 0;
constexpr UINT32 kPortWithOwnAuxKind = 4;  // the port whose phases keep AuxKind off variant 1
constexpr UINT32 kVariantWithPhyDrive = 1;

// Unshifted values for the three 6-bit PHY fields. The zero entries of the table stand for pairs
// with VS + PE above 3, which PhySetDriveLevels turns away before it indexes.
struct DriveEntry {
  UINT8 Drive, DeEmphasis, PreShoot;
};
// Indexed [VS][PE] for VS + PE <= 3.
constexpr DriveEntry kDriveTable[4][4] = {
    {{25, 0, 0}, {32, 6, 0}, {35, 10, 0}, {43, 19, 0}},
    {{35, 0, 0}, {43, 8, 0}, {48, 14, 0}, {0, 0, 0}},
    {{47, 0, 0}, {55, 7, 0}, {0, 0, 0}, {0, 0, 0}},
    {{62, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
};

// One shape for the settings of both output kinds, so that DpTrainLink needs no separate paths.
// GatherLink fills it by position, so the order of the fields must match its two initializers.
struct LinkView {
  UINT8 Channel;
  UINT8 Rate;
  UINT8 Lanes;
  // The raw capability byte, kept beside the plain lane count because its upper bits carry the
  // enhanced-framing and pattern 3 flags.
  UINT8 LaneByte;
  UINT8 Revision;
  UINT32 AuxKind;
  // Zero for a panel until DpTrainLink has read the sink's interval; a DP output brings the value
  // from its PortRecord.
  UINT8 Interval;
  UINT32 PatternChoice;
};

BOOLEAN IsEdp(const DisplayOutput* output) { return output->OutputKind == kOutputKindEdp; }

// KindRecord is only cast once OutputKind confirms the type behind it. Callers also use the null
// result as the test for "not a DP output".
PortRecord* PortOf(DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || output->OutputKind != kOutputKindDp) return nullptr;
  return (PortRecord*)output->KindRecord;
}
PanelRecord* PanelOf(DisplayOutput* output) {
  if (output == nullptr || output->KindRecord == nullptr || output->OutputKind != kOutputKindEdp) return nullptr;
  return (PanelRecord*)output->KindRecord;
}

// Revision 0, for an output without a record, compares below every DPCD revision and so selects
// the oldest register layout.
UINT8 RevisionOf(DisplayOutput* output) {
  if (PanelRecord* panel = PanelOf(output)) return panel->EdpDpcdRevision;
  if (PortRecord* port = PortOf(output)) return port->DpcdRevision;
  return 0;
}

// Training steps reach the sink with AuxKind only for a DP output on the
// port that keeps its own kind off variant 1.
UINT32 PhaseAuxKind(DisplayOutput* output) {
  PortRecord* port = PortOf(output);
  if (port == nullptr) return kAuxKindPanel;
  if (gDriver.core.PlatformVariant != kVariantWithPhyDrive && output->PortNumber == kPortWithOwnAuxKind)
    return port->AuxKind;
  return kAuxKindPanel;
}

EFI_STATUS ReadByte(UINT8 channel, UINT32 address, UINT32 auxKind, UINT8* value) {
  return AuxRead(channel, address, kAuxRequestNative, 1, auxKind, value);
}
EFI_STATUS WriteByte(UINT8 channel, UINT32 address, UINT32 auxKind, UINT8 value) {
  return AuxWrite(channel, address, kAuxRequestNative, 1, auxKind, &value);
}

// Multiplying by the field's lowest bit moves the code into bits 10..8, so code 5 becomes 0x500.
// Without a transport register for the current transcoder nothing is written, and the caller is
// not told.
VOID SetTransportPattern(UINT32 code) {
  const UINT32 reg = TransportRegister(gDriver.modeset.CurrentTranscoder);
  if (reg != 0) RegUpdate32(reg, kTransportPatternMask, code * kTransportPatternBit8);
}

// One bit per lane nibble, so two lanes need 0x0011. An unsupported count gives 0, which the
// callers must test for, since (word & 0) == 0 would otherwise pass as done.
UINT16 ClockRecoveryMask(UINT32 lanes) {
  switch (lanes) {
    case 1: return kLaneClockRecoveryMask1;
    case 2: return kLaneClockRecoveryMask2;
    case 4: return kLaneClockRecoveryMask4;
    default: return 0;
  }
}
// Each lane must show clock recovery, equalization and symbol lock together, the low three bits of
// its nibble. The result 0 has the same meaning as in ClockRecoveryMask.
UINT16 EqualizedMask(UINT32 lanes) {
  switch (lanes) {
    case 1: return kLaneEqualizedMask1;
    case 2: return kLaneEqualizedMask2;
    case 4: return kLaneEqualizedMask4;
    default: return 0;
  }
}

BOOLEAN ValidRateCode(UINT8 rate) {
  return rate == kDpRate162 || rate == kDpRate270 || rate == kDpRate540 || rate == kDpRate810;
}

// The port buffer's lane count (bits 3..1 hold lanes - 1); 0 without a
// port buffer.
UINT32 PortBufferLanes(UINT32 port) {
  // A field value of 3 means 4 lanes. A value of 2 gives 3 lanes, which DpTrainLink refuses.
  for (const PortBufferEntry& entry : kPortBuffers)
    if (entry.Port == port) return ((RegRead32(entry.Register) & kPortBufferLaneMask) >> kPortBufferLaneShift) + 1;
  return 0;
}

// The transmitter changes its levels before the sink is told about them. The status of the
// lane-set write is not passed on; the status check after the next wait decides whether the link
// holds.
VOID ApplyDrive(DisplayOutput* output, UINT8 channel, UINT32 lanes, UINT8 vs, UINT8 pe, BOOLEAN maxSwing,
                BOOLEAN maxPe, UINT32 auxKind) {
  if (gDriver.core.PlatformVariant == kVariantWithPhyDrive) PhySetDriveLevels(output, lanes, vs, pe);
  DpWriteLaneSet(channel, lanes, vs, pe, maxSwing, maxPe, auxKind);
}

// Replaces the pattern bits of 0x102 (read back first); FALSE on an AUX
// failure of either access.
BOOLEAN SelectSinkPattern(UINT8 channel, UINT32 auxKind, UINT8 revision, UINT32 pattern) {
  UINT8 value = 0;
  if (ReadByte(channel, kDpcdTrainingPatternSet, auxKind, &value) != EFI_SUCCESS) return FALSE;
  if (pattern == kDpPattern4) {
    // The keep mask 0xD7 clears bits 5 and 3, and the OR sets bits 2..0. Coming from pattern 1,
    // 0x21 becomes 0x01 and then 0x07, which also turns scrambling back on.
    value = (UINT8)((value & kDpcdPatternTps4Keep) | kDpcdPatternTps4);
  } else {
    // From DPCD 1.4 on the select field is four bits wide and all of it must be cleared. Going
    // from pattern 4 to pattern 1, 0x07 becomes 0x00 and then 0x21; clearing just two bits would
    // leave 0x25.
    const UINT8 bits = revision >= kDpcdRevision14 ? kDpcdPatternBitsFrom14 : kDpcdPatternBitsBelow14;
    const UINT8 select = pattern == kDpPattern3 ? kDpcdPatternTps3 : pattern == kDpPattern2 ? kDpcdPatternTps2 : kDpcdPatternTps1;
    value = (UINT8)((value & ~bits) | select);
  }
  return WriteByte(channel, kDpcdTrainingPatternSet, auxKind, value) == EFI_SUCCESS ? TRUE : FALSE;
}

// A panel's interval and pattern choice start at zero because DpTrainLink reads them from the sink
// later. FALSE means the output is neither DP nor eDP, or has no record.
BOOLEAN GatherLink(DisplayOutput* output, LinkView* view) {
  if (PanelRecord* panel = PanelOf(output)) {
    *view = LinkView{panel->AuxChannel, panel->EdpLinkRate, (UINT8)(panel->EdpLaneCaps & kDpcdLaneCountMask),
                     panel->EdpLaneCaps, panel->EdpDpcdRevision, kAuxKindPanel, 0, 0};
    return TRUE;
  }
  if (PortRecord* port = PortOf(output)) {
    *view = LinkView{port->AuxChannel, port->LinkRate, port->LaneCount, port->SinkLaneCaps, port->DpcdRevision,
                     port->AuxKind, port->TrainingInterval, port->EqPattern};
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// The limit VS + PE <= 3 is symmetric, so PhySetDriveLevels also calls this with a swing to get
// the highest pre-emphasis. Level 1 of one allows up to level 2 of the other.
UINT8 MaxSwingForPreEmphasis(UINT8 preEmphasis) {
  return preEmphasis <= kDpMaxDriveLevel ? (UINT8)(kDpMaxDriveLevel - preEmphasis) : 0;
}

// Codes above 4 give no wait at all. This table and the one for equalization differ only at code
// 0, 100 against 400 microseconds.
UINT32 ClockRecoveryWaitUs(UINT8 intervalCode) {
  static constexpr UINT32 kWaits[] = {100, 4000, 8000, 12000, 16000};
  return intervalCode < sizeof kWaits / sizeof kWaits[0] ? kWaits[intervalCode] : 0;
}

UINT32 EqualizationWaitUs(UINT8 intervalCode) {
  static constexpr UINT32 kWaits[] = {400, 4000, 8000, 12000, 16000};
  return intervalCode < sizeof kWaits / sizeof kWaits[0] ? kWaits[intervalCode] : 0;
}

// The 0 returned for a failed read looks like a request for level 0 on all lanes, and the callers
// treat it as one.
UINT16 DpReadAdjustRequest(UINT8 channel, UINT32 auxKind) {
  UINT8 bytes[2] = {0, 0};
  if (AuxRead(channel, kDpcdAdjustRequest, kAuxRequestNative, 2, auxKind, bytes) != EFI_SUCCESS) return 0;
  return (UINT16)(bytes[0] | bytes[1] << 8);
}

// Each nibble holds the swing in bits 1..0 and the pre-emphasis in bits 3..2. For 0x0092, lane 0
// asks for swing 2 and lane 1 for swing 1 with pre-emphasis 2. The maxima are 2 and 2, and the
// swing is then cut to 1, because pre-emphasis has priority.
VOID DpMaxDriveLevels(UINT16 adjustWord, UINT32 laneCount, UINT8* voltageSwing, UINT8* preEmphasis) {
  const UINT32 lanes = laneCount == 4 ? 4 : 2;
  UINT8 vs = 0, pe = 0;
  for (UINT32 lane = 0; lane < lanes; ++lane) {
    const UINT8 nibble = (UINT8)((adjustWord >> (4 * lane)) & 0xF);
    if ((nibble & 0x3) > vs) vs = nibble & 0x3;
    if ((nibble >> 2) > pe) pe = nibble >> 2;
  }
  const UINT8 limit = MaxSwingForPreEmphasis(pe);
  *voltageSwing = vs > limit ? limit : vs;
  *preEmphasis = pe;
}

EFI_STATUS DpWriteLaneSet(UINT8 channel, UINT32 laneCount, UINT8 voltageSwing, UINT8 preEmphasis, BOOLEAN maxSwing,
                          BOOLEAN maxPreEmphasis, UINT32 auxKind) {
  // The count is also the length of the AUX write, so it must not exceed the four bytes prepared
  // below.
  if (laneCount == 0 || laneCount > kPhyLanes) return EFI_INVALID_PARAMETER;
  // Swing 2 with pre-emphasis 1 gives 0x0A; swing 3 with its maximum flag gives 0x07. All lanes
  // get the same byte, since the levels are already the maximum over the lanes.
  const UINT8 value = (UINT8)(voltageSwing | preEmphasis << kDpcdLaneSetPreEmphasisShift |
                              (maxSwing ? kDpcdLaneSetMaxSwing : 0) | (maxPreEmphasis ? kDpcdLaneSetMaxPreEmphasis : 0));
  UINT8 bytes[kPhyLanes] = {value, value, value, value};
  return AuxWrite(channel, kDpcdTrainingLaneSet, kAuxRequestNative, laneCount, auxKind, bytes);
}

BOOLEAN DpClockRecoveryDone(DisplayOutput* output, UINT32 laneCount, UINT8 channel, UINT32 auxKind) {
  UINT8 bytes[2] = {0, 0};
  // A failed read returns before the status word is stored, so LaneStatusAtFailure then keeps what
  // an earlier check left there.
  if (AuxRead(channel, kDpcdLaneStatus, kAuxRequestNative, 2, auxKind, bytes) != EFI_SUCCESS) return FALSE;
  const UINT16 word = (UINT16)(bytes[0] | bytes[1] << 8);
  const UINT16 mask = ClockRecoveryMask(laneCount);
  if (mask != 0 && (word & mask) == mask) return TRUE;
  // Stored whole, not masked, because DpFallbackAfterTraining later works out from it which lanes
  // had recovered their clock.
  if (PortRecord* port = PortOf(output)) port->LaneStatusAtFailure = word;
  return FALSE;
}

// Lane status alone is not enough: the lanes must also be aligned with each other, which the sink
// reports in a separate register. A failure of either read counts as not done.
BOOLEAN DpChannelEqDone(UINT32 laneCount, UINT8 channel, UINT32 auxKind) {
  UINT8 bytes[2] = {0, 0};
  if (AuxRead(channel, kDpcdLaneStatus, kAuxRequestNative, 2, auxKind, bytes) != EFI_SUCCESS) return FALSE;
  UINT8 align = 0;
  if (ReadByte(channel, kDpcdLaneAlignStatus, auxKind, &align) != EFI_SUCCESS) return FALSE;
  const UINT16 word = (UINT16)(bytes[0] | bytes[1] << 8);
  const UINT16 mask = EqualizedMask(laneCount);
  return (mask != 0 && (word & mask) == mask && (align & kDpcdInterlaneAligned) != 0) ? TRUE : FALSE;
}

VOID PhySetDriveLevels(const DisplayOutput* output, UINT32 laneCount, UINT8 voltageSwing, UINT8 preEmphasis) {
  const UINT32 port = output->PortNumber;
  // Ports outside the PHY's range, other lane counts and pairs the table does not define leave the
  // registers untouched.
  if (port >= kPhyLaneDrivePorts) return;
  if (laneCount != 1 && laneCount != 2 && laneCount != 4) return;
  if (voltageSwing > kDpMaxDriveLevel || preEmphasis > MaxSwingForPreEmphasis(voltageSwing)) return;
  // Port 2 starts at 0x16A300, and its lane 3 is at 0x16A330.
  const UINT32 base = kPhyLaneDrive + kPhyLaneDrivePortStride * port;
  // All four lanes are cleared, not just those in use, so an unused lane keeps no drive from an
  // earlier, wider link. The clearing must come first, because the later step only sets bits and
  // would merge old and new levels.
  for (UINT32 lane = 0; lane < kPhyLanes; ++lane) RegClearBits32(base + kPhyLaneDriveLaneStride * lane, kPhyLaneDriveFields);
  const DriveEntry& e = kDriveTable[voltageSwing][preEmphasis];
  // Swing 1 with pre-emphasis 1 selects {43, 8, 0}, which makes 0xAC2000.
  const UINT32 fields = (UINT32)e.Drive << kPhyDriveLevelShift | (UINT32)e.DeEmphasis << kPhyDeEmphasisShift |
                        (UINT32)e.PreShoot << kPhyPreShootShift;
  for (UINT32 lane = 0; lane < laneCount; ++lane) RegSetBits32(base + kPhyLaneDriveLaneStride * lane, fields);
}

// Returns kDpTrainLinkTrained as soon as the lanes in use hold their clock, and only then writes
// `adjustWord`. The loop ends early when the sink keeps repeating its request or when full swing
// did not help.
UINT32 DpClockRecovery(DisplayOutput* output, UINT8 channel, UINT32 laneCount, UINT8 intervalCode, UINT16* adjustWord) {
  const UINT32 kind = PhaseAuxKind(output);
  SetTransportPattern(kTransportSendsTps1);
  if (!SelectSinkPattern(channel, kind, RevisionOf(output), 1)) return kDpTrainAuxFailure;

  UINT8 vs = 0, pe = 0;
  UINT16 word = 0;
  if (PanelRecord* panel = PanelOf(output)) {
    // Preset levels come from the configuration table; a pair the
    // transmitter cannot send is no preset.
    if (panel->PresetValid == 1 && panel->PresetPreEmphasis <= kDpMaxDriveLevel &&
        panel->PresetVoltageSwing <= MaxSwingForPreEmphasis(panel->PresetPreEmphasis)) {
      vs = panel->PresetVoltageSwing;
      pe = panel->PresetPreEmphasis;
      // Writes the preset as if the sink had requested it on each lane, so a first check that
      // succeeds hands equalization the same levels. Swing 1 with pre-emphasis 2 is nibble 9, or
      // 0x0099 for two lanes.
      for (UINT32 lane = 0; lane < laneCount && lane < kPhyLanes; ++lane)
        word = (UINT16)(word | ((pe << 2 | vs) & 0xF) << (4 * lane));
    }
  }
  ApplyDrive(output, channel, laneCount, vs, pe, FALSE, FALSE, kind);

  // The starting levels count as the first request. A sink that keeps asking for 0 after a start
  // at 0 therefore fails on the fifth check.
  UINT16 previous = word;
  UINT32 repeats = 0;
  BOOLEAN maxSwing = FALSE;
  for (UINT32 i = 0; i < kClockRecoveryIterations; ++i) {
    Stall(ClockRecoveryWaitUs(intervalCode));
    // `word` is still the request behind the levels now in use, since a new one is read only after
    // a failed check.
    if (DpClockRecoveryDone(output, laneCount, channel, kind)) {
      *adjustWord = word;
      return kDpTrainLinkTrained;
    }
    word = DpReadAdjustRequest(channel, kind);
    if (word == previous) {
      if (++repeats == kClockRecoveryRepeatLimit) return kDpTrainClockRecoveryFailed;
    } else {
      repeats = 0;
    }
    // Full swing was already applied in the previous round and this check failed again, so no
    // stronger level is left to try.
    if (maxSwing) return kDpTrainClockRecoveryFailed;
    DpMaxDriveLevels(word, laneCount, &vs, &pe);
    // Compares the swing after limiting, so it is TRUE only when no lane that counts asks for
    // pre-emphasis.
    maxSwing = vs == kDpMaxDriveLevel ? TRUE : FALSE;
    ApplyDrive(output, channel, laneCount, vs, pe, maxSwing, pe == kDpMaxDriveLevel ? TRUE : FALSE, kind);
    previous = word;
  }
  return kDpTrainClockRecoveryFailed;
}

// Starts from the levels that clock recovery ended with. Clock recovery is checked again after
// each change of drive, and its loss ends the phase with a result of its own, because the fallback
// handles that case differently.
UINT32 DpChannelEqualize(DisplayOutput* output, UINT8 channel, UINT32 laneCount, UINT8 intervalCode,
                         UINT16 adjustWord, UINT32 pattern) {
  const UINT32 kind = PhaseAuxKind(output);
  SetTransportPattern(pattern == kDpPattern4 ? kTransportSendsTps4
                      : pattern == kDpPattern3 ? kTransportSendsTps3
                                               : kTransportSendsTps2);
  if (!SelectSinkPattern(channel, kind, RevisionOf(output), pattern)) return kDpTrainAuxFailure;

  UINT8 vs = 0, pe = 0;
  DpMaxDriveLevels(adjustWord, laneCount, &vs, &pe);
  BOOLEAN maxSwing = vs == kDpMaxDriveLevel ? TRUE : FALSE;
  BOOLEAN maxPe = pe == kDpMaxDriveLevel ? TRUE : FALSE;
  ApplyDrive(output, channel, laneCount, vs, pe, maxSwing, maxPe, kind);
  Stall(EqualizationWaitUs(intervalCode));
  if (!DpClockRecoveryDone(output, laneCount, channel, kind)) return kDpTrainClockRecoveryLost;

  for (UINT32 adjustments = 0;;) {
    if (DpChannelEqDone(laneCount, channel, kind)) return kDpTrainLinkTrained;
    const UINT16 word = DpReadAdjustRequest(channel, kind);
    // The limit is tested before the request is applied, so the drive levels are never changed
    // without a check after them.
    if (++adjustments == kEqualizationAdjustLimit) return kDpTrainEqualizationFailed;
    DpMaxDriveLevels(word, laneCount, &vs, &pe);
    if (vs == kDpMaxDriveLevel) maxSwing = TRUE;
    if (pe == kDpMaxDriveLevel) maxPe = TRUE;
    ApplyDrive(output, channel, laneCount, vs, pe, maxSwing, maxPe, kind);
    Stall(EqualizationWaitUs(intervalCode));
    if (!DpClockRecoveryDone(output, laneCount, channel, kind)) return kDpTrainClockRecoveryLost;
  }
}

// The port buffer must already be enabled, because the lane count comes from its register and not
// from the record. Rate and lane count have to reach the sink before the first training pattern.
UINT32 DpTrainLink(DisplayOutput* output) {
  LinkView link{};
  if (output == nullptr || !GatherLink(output, &link)) return kDpTrainAuxFailure;
  const BOOLEAN edp = IsEdp(output);
  UINT8 edpRevision = 0;
  if (edp && ReadByte(link.Channel, kDpcdEdpRevision, kAuxKindPanel, &edpRevision) != EFI_SUCCESS) edpRevision = 0;
  const BOOLEAN rateTable = edp && edpRevision >= kEdpRevisionRateTable;
  // With a rate table the panel is configured by index, so its rate code is not used and need not
  // be valid.
  if (!rateTable && !ValidRateCode(link.Rate)) return kDpTrainAuxFailure;

  if (edp) {
    UINT8 downspread = 0;
    // Failed capability reads do not stop the training: they leave the plain default, which is the
    // shortest wait or pattern 2.
    if (ReadByte(link.Channel, kDpcdMaxDownspread, kAuxKindPanel, &downspread) != EFI_SUCCESS) downspread = 0;
    if (link.Revision >= kDpcdRevision12) {
      UINT8 interval = 0;
      if (ReadByte(link.Channel, kDpcdTrainingAuxInterval, kAuxKindPanel, &interval) == EFI_SUCCESS)
        link.Interval = interval & kDpcdTrainingIntervalMask;
    }
    link.PatternChoice = 0;
    if (link.Revision >= kDpcdRevision13 && (downspread & kDpcdTps4Supported) != 0) link.PatternChoice = kDpEqPattern4;
    if (link.Revision >= kDpcdRevision12 && (link.LaneByte & kDpcdTps3Supported) != 0) link.PatternChoice = kDpEqPattern3;
  }

  if (rateTable) {
    UINT8 select = 0;
    if (ReadByte(link.Channel, kDpcdLinkRateSet, link.AuxKind, &select) != EFI_SUCCESS) select = 0;
    const PanelRecord* panel = PanelOf(output);
    // Replaces only the index in bits 2..0 and keeps the other bits of the register. The panel
    // pointer cannot be null here, as a rate table implies eDP and GatherLink has found the
    // record.
    select = (UINT8)((select & ~kDpcdRateIndexBits) | (panel->EdpRateIndex & kDpcdRateIndexBits));
    WriteByte(link.Channel, kDpcdLinkRateSet, link.AuxKind, select);
  } else {
    WriteByte(link.Channel, kDpcdLinkBwSet, link.AuxKind, link.Rate);
  }

  // The lane count the port was enabled with; DisplayPort links have 1, 2 or
  // 4 lanes, anything else cannot be trained.
  const UINT32 lanes = PortBufferLanes(output->PortNumber);
  if (lanes != 1 && lanes != 2 && lanes != 4) return kDpTrainAuxFailure;
  // Bit 7 has the same position in the capability byte and in this register, so it can be copied:
  // 4 lanes with 0xC4 give 0x84. If the port runs more lanes than the link settings allow, the bit
  // stays clear.
  const UINT8 laneSet = (UINT8)(lanes | (lanes <= link.Lanes ? (link.LaneByte & kDpcdEnhancedFramingSet) : 0));
  WriteByte(link.Channel, kDpcdLaneCountSet, link.AuxKind, laneSet);

  UINT16 adjust = 0;
  UINT32 result = DpClockRecovery(output, link.Channel, lanes, link.Interval, &adjust);
  if (result != kDpTrainLinkTrained) return result;
  const UINT32 pattern = link.PatternChoice == kDpEqPattern4   ? kDpPattern4
                         : link.PatternChoice == kDpEqPattern3 ? kDpPattern3
                                                               : kDpPattern2;
  const PortRecord* port = PortOf(output);
  // Applies to a DP output whose sink is exactly DPCD 1.2 at 5.4 Gbit/s; a panel never takes this
  // path.
  const BOOLEAN lateAlignment = port != nullptr && link.Revision == kDpcdRevision12 && port->LinkRate == kDpRate540;
  // Runs at most twice, because the second pass skips the late alignment check and so always
  // returns.
  for (BOOLEAN secondPass = FALSE;; secondPass = TRUE) {
    result = DpChannelEqualize(output, link.Channel, lanes, link.Interval, adjust, pattern);
    if (result != kDpTrainLinkTrained) return result;

    UINT8 value = 0;
    EFI_STATUS status = ReadByte(link.Channel, kDpcdTrainingPatternSet, link.AuxKind, &value);
    // Clears the pattern select and the scrambling-disable bit, so 0x23 becomes 0x00 on a sink
    // below 1.4. The mask from 1.4 on also clears bits 3 and 2, which pattern 4 needs.
    value &= link.Revision >= kDpcdRevision14 ? kDpcdPatternOffKeepFrom14 : kDpcdPatternOffKeepBelow14;
    const EFI_STATUS written = WriteByte(link.Channel, kDpcdTrainingPatternSet, link.AuxKind, value);
    // The first error wins, so a successful write does not hide a failed read.
    if (status == EFI_SUCCESS) status = written;
    SetTransportPattern(kTransportSendsIdle);
    Stall(kTrainingEndSettleUs);

    // DPCD 1.2 sinks at 5.4 Gbit/s may drop inter-lane alignment once after
    // training ends; look again after a while and train once more if so.
    if (lateAlignment && !secondPass) {
      Stall(kLateAlignmentWaitUs);
      UINT8 align = 0;
      if (ReadByte(link.Channel, kDpcdLaneAlignStatus, link.AuxKind, &align) == EFI_SUCCESS &&
          (align & kDpcdInterlaneAligned) != 0)
        return kDpTrainLinkTrained;
      // Clock recovery comes first again and renews `adjust`, so the second equalization does not
      // start from the levels of the first pass.
      result = DpClockRecovery(output, link.Channel, lanes, link.Interval, &adjust);
      if (result != kDpTrainLinkTrained) return result;
      continue;
    }
    return status == EFI_SUCCESS ? kDpTrainLinkTrained : kDpTrainAuxFailure;
  }
}

// Pattern selection and lane-set bytes are never written to the sink. AUX serves only to read its
// capabilities and, at the end, its lane status. On an error after the first pattern switch, the
// transport stays on the training pattern it was sending.
EFI_STATUS DpFastTrainLink(DisplayOutput* output) {
  PanelRecord* panel = PanelOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 channel = panel->AuxChannel;
  UINT8 revision = 0, downspread = 0;
  if (ReadByte(channel, kDpcdRevision, kAuxKindPanel, &revision) != EFI_SUCCESS) revision = 0;
  if (ReadByte(channel, kDpcdMaxDownspread, kAuxKindPanel, &downspread) != EFI_SUCCESS) downspread = 0;
  if ((panel->FastLaneCount & ~kDpcdLaneCountMask) != 0) return EFI_INVALID_PARAMETER;
  SetTransportPattern(kTransportSendsTps1);
  // A pre-emphasis above the highest level has no swing at all.
  if (panel->FastPreEmphasis > kDpMaxDriveLevel ||
      panel->FastVoltageSwing > MaxSwingForPreEmphasis(panel->FastPreEmphasis))
    return EFI_DEVICE_ERROR;
  if (gDriver.core.PlatformVariant == kVariantWithPhyDrive)
    PhySetDriveLevels(output, panel->FastLaneCount, panel->FastVoltageSwing, panel->FastPreEmphasis);
  // The sink gets this time to recover its clock on pattern 1. No check follows it; both
  // conditions are tested together after the second pattern.
  Stall(kFastTrainingDriveSettleUs);

  UINT32 pattern = kTransportSendsTps2;
  if (revision > kDpcdRevision12 && (downspread & kDpcdTps4Supported) != 0) {
    pattern = kTransportSendsTps4;
  } else if (revision >= kDpcdRevision12 && (panel->EdpLaneCaps & kDpcdTps3Supported) != 0) {
    pattern = kTransportSendsTps3;
  }
  SetTransportPattern(pattern);
  Stall(kFastTrainingPatternUs);
  if (!DpClockRecoveryDone(output, panel->FastLaneCount, channel, kAuxKindPanel) ||
      !DpChannelEqDone(panel->FastLaneCount, channel, kAuxKindPanel))
    return EFI_DEVICE_ERROR;
  SetTransportPattern(kTransportSendsIdle);
  Stall(kTrainingEndSettleUs);
  SetTransportPattern(kTransportSendsPixels);
  return EFI_SUCCESS;
}

EFI_STATUS DpLowerLinkRate(UINT8* rate) {
  switch (*rate) {
    case kDpRate810: *rate = kDpRate540; return EFI_SUCCESS;
    case kDpRate540: *rate = kDpRate270; return EFI_SUCCESS;
    case kDpRate270: *rate = kDpRate162; return EFI_SUCCESS;
    // Takes in the lowest code, 6, as well as unknown ones. The 0 left behind is no valid rate
    // code.
    default: *rate = 0; return EFI_DEVICE_ERROR;
  }
}

// With 4 starting lanes at rate code 20, repeated calls give 2 lanes, 1 lane, then 4 lanes at code
// 10.
EFI_STATUS DpLowerLaneCount(PortRecord* port, UINT8 startLanes) {
  if (port->LaneCount == 4) {
    port->LaneCount = 2;
    return EFI_SUCCESS;
  }
  if (port->LaneCount > 1) {
    port->LaneCount = 1;
    return EFI_SUCCESS;
  }
  // Tested before the lane count is restored, so the record is unchanged when there is no lower
  // step.
  if (port->LinkRate == kDpRate162) return EFI_DEVICE_ERROR;
  port->LaneCount = startLanes;
  return DpLowerLinkRate(&port->LinkRate);
}

EFI_STATUS DpFallbackAfterTraining(PortRecord* port, UINT32 result, UINT8 startRate, UINT8 startLanes) {
  EFI_STATUS status = EFI_DEVICE_ERROR;
  switch (result) {
    case kDpTrainLinkTrained:
      return EFI_SUCCESS;
    case kDpTrainClockRecoveryFailed:
      // Failed clock recovery lowers the rate first and keeps the lane count. Only at the lowest
      // rate does it give up lanes.
      if (port->LinkRate != kDpRate162) {
        status = DpLowerLinkRate(&port->LinkRate);
      } else if (port->LaneCount > 1) {
        // The lanes that recovered their clock at the lowest rate. A status
        // that names no fewer lanes (a stale one after failed status reads)
        // would retry the same link for ever, so it ends the ladder.
        UINT8 lanes = 0;
        if (port->LaneStatusAtFailure == kLaneClockRecoveryMask1) lanes = 1;
        if (port->LaneStatusAtFailure == kLaneClockRecoveryMask2) lanes = 2;
        if (lanes != 0 && lanes < port->LaneCount) {
          // The narrower link starts again from the highest rate. With 4 lanes at the lowest rate
          // and status 0x0011, the next attempt uses 2 lanes at `startRate`.
          port->LinkRate = startRate;
          port->LaneCount = lanes;
          status = EFI_SUCCESS;
        }
      }
      break;
    case kDpTrainClockRecoveryLost:
      // A status other than zero means some lanes still report progress, so fewer lanes are tried.
      // With zero no lane holds, so the rate drops and all starting lanes return; at the lowest
      // rate this ends the fallback.
      if (port->LaneStatusAtFailure != 0) {
        status = DpLowerLaneCount(port, startLanes);
      } else if (port->LinkRate != kDpRate162) {
        port->LaneCount = startLanes;
        status = DpLowerLinkRate(&port->LinkRate);
      }
      break;
    case kDpTrainEqualizationFailed:
      status = DpLowerLaneCount(port, startLanes);
      break;
    default:
      break;
  }
  // The steps above may have changed the record before they failed, so both fields are put back
  // together.
  if (status != EFI_SUCCESS) {
    port->LinkRate = startRate;
    port->LaneCount = startLanes;
  }
  return status;
}

EFI_STATUS EdpFallbackAfterTraining(PanelRecord* panel, UINT32 result, UINT8 rechosenIndex) {
  // While FastTraining is set, `result` is not looked at, so this must be called only after the
  // fast training has failed. Clearing the flag makes the next call take the full-training path.
  if (panel->FastTraining != 0) {
    panel->FastTraining = 0;
    if (panel->EdpRevision < kEdpRevisionRateTable) {
      panel->EdpLinkRate = panel->EdpMaxLinkRate;
    } else {
      panel->EdpRateIndex = rechosenIndex;
    }
    return EFI_SUCCESS;
  }
  if (result == kDpTrainLinkTrained) return EFI_SUCCESS;
  if (result == kDpTrainAuxFailure) return EFI_DEVICE_ERROR;
  if (panel->EdpRevision < kEdpRevisionRateTable) return DpLowerLinkRate(&panel->EdpLinkRate);
  // The index stops at 8, which names no table entry. The status is still EFI_SUCCESS there, so
  // the end of the table shows only in the index.
  if (panel->EdpRateIndex < kEdpNoRateIndex) ++panel->EdpRateIndex;
  return EFI_SUCCESS;
}
