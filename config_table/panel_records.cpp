#include "config_table/panel_records.h"

#include "common/efi_lib.h"
#include "config_table/config_table.h"
#include "config_table/dsi_sequence.h"
#include "config_table/panel_timing.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr UINTN kEdidKeyOffset = 8;       // EDID bytes 8..17: vendor, product, serial, week, year
// Two bytes of vendor, two of product and four of serial make 8; the key's remaining two bytes are
// week and year.
constexpr UINTN kEdidKeyIdentityBytes = 8;  // vendor, product code, serial number
// 2000 x 100 µs = 200 ms.
constexpr UINT32 kPowerOnWaitByEdid = 2000;  // 100 µs units
// A table value of 50 is stored in BacklightValue as 500.
constexpr UINT32 kBacklightValueScale = 10;

// The first internal panel (display index 0) uses select byte 0, the second
// select byte 1.
UINT8 SelectedPanel(const BlockIndex* index, const DisplayOutput* output) {
  // The byte is returned unchecked. FillEdpPanelRecordBasic takes a value of kPanelCount or more
  // to mean that the table names no fixed panel.
  const PanelSelectSettings select = DecodePanelSelectBlock(BlockData(index, kSlotPanelSelect));
  return output->DisplayIndex == 0 ? select.FirstPanelIndex : select.SecondPanelIndex;
}

// The size test guards the cast: a record smaller than PanelRecord is not read as one. Callers
// take null to mean there is nothing to fill.
PanelRecord* PanelOf(DisplayOutput* output) {
  if (output == nullptr) return nullptr;
  if (output->OutputKind != kOutputKindEdp && output->OutputKind != kOutputKindDsi) return nullptr;
  if (output->KindRecordSize < sizeof(PanelRecord)) return nullptr;
  return (PanelRecord*)output->KindRecord;
}

// What both panel fills start with: the table index, a zeroed PanelRecord
// attached to the output, the output's child-device entry and the panel index
// its select byte names.
struct PanelFillStart {
  const BlockIndex* Index;
  PanelRecord* Panel;
  ChildDeviceEntry Entry;
  UINT8 Selected;
};

// If the table index or the allocation fails, the output is left as it was. DisplayIndex must
// already be set on the output, because the select byte is chosen by it.
EFI_STATUS BeginPanelFill(DisplayOutput* output, UINTN entryIndex, PanelFillStart* start) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status = GetBlockIndex(&start->Index);
  if (EFI_ERROR(status)) return status;
  status = PoolNewZeroed(&start->Panel);
  if (EFI_ERROR(status)) return status;
  // Attached before the rest of the fill, so when a later step fails the record and the buffers
  // stored in it so far can still be reached through the output.
  output->KindRecord = start->Panel;
  output->KindRecordSize = sizeof(PanelRecord);
  start->Entry = DecodeChildDeviceEntry(BlockData(start->Index, kSlotChildDevice), entryIndex,
                                        gDriver.config.TableVersion, gDriver.core.PlatformVariant);
  start->Selected = SelectedPanel(start->Index, output);
  start->Panel->LaneReversal = start->Entry.LaneReversal;
  return EFI_SUCCESS;
}

VOID ApplyPanelTimingOf(const BlockIndex* index, UINTN panelIndex, DisplayOutput* output) {
  UINT8 record[kTimingRecordSize];
  // When no record is copied, output->Timing keeps what it held.
  if (CopyPanelTimingRecord(BlockData(index, kSlotTiming), panelIndex, record))
    ApplyPanelTiming(record, &output->Timing);
}

// Copies the levels as decoded, so callers run ClampBrightness afterwards. BacklightValue is not
// among these members; FillEdpPanelOptions sets it itself.
VOID FillBacklightMembers(PanelRecord* panel, const BacklightSettings& backlight) {
  panel->BacklightControl = backlight.BacklightControl;
  panel->BacklightPolarity = backlight.BacklightPolarity;
  panel->BacklightMethod = backlight.BacklightMethod;
  panel->PanelIndex = backlight.PanelIndex;
  panel->PwmFrequencyHz = backlight.PwmFrequencyHz;
  panel->BrightnessLevel = backlight.BrightnessLevel;
  panel->BrightnessMin = backlight.BrightnessMin;
  panel->BrightnessMax = backlight.BrightnessMax;
}

VOID FillCompression(PanelRecord* panel, const DscPanelParameters& dsc) {
  DsiCompressionParams& c = panel->Compression;
  c.VersionMajor = 1;
  c.VersionMinor = dsc.VersionMinor;
  c.BufferSizeBits = dsc.BufferSize;
  if (dsc.SliceCount != 0) c.SliceCount = dsc.SliceCount;
  c.BitsPerComponent = dsc.BitsPerComponent;
  // A zero from the table is skipped; the record was allocated zeroed, so the field still reads 0,
  // not configured.
  if (dsc.SlicePerLine != 0) c.SlicePerLine = dsc.SlicePerLine;
  c.BitsPerPixelX16 = dsc.TargetBitsPerPixelX16;
  c.SliceHeight = dsc.SliceHeight;
  c.PredictionEnabled = dsc.PredictionFlag;
  c.RgbInput = 1;
}

// The size is in bytes whatever T is, since T only types the resulting pointer. `out` is written
// on success alone, and the caller then owns the buffer.
template <typename T>
EFI_STATUS CopyToPool(const UINT8* bytes, UINTN size, T** out) {
  VOID* buffer = nullptr;
  EFI_STATUS status = PoolAllocate(size, &buffer);
  if (EFI_ERROR(status)) return status;
  MemCopy(buffer, bytes, size);
  *out = (T*)buffer;
  return EFI_SUCCESS;
}

}  // namespace

// The maximum is applied first. With min 20 and max 255, a level of 300 becomes 255 and a level of
// 5 becomes 20. The level is raised to the minimum only if that minimum did not itself have to be
// lowered.
VOID ClampBrightness(PanelRecord* panel) {
  if (panel == nullptr) return;
  if (panel->BrightnessLevel > panel->BrightnessMax) panel->BrightnessLevel = panel->BrightnessMax;
  if (panel->BrightnessMin > panel->BrightnessMax) {
    panel->BrightnessMin = panel->BrightnessMax;
  } else if (panel->BrightnessLevel < panel->BrightnessMin) {
    panel->BrightnessLevel = panel->BrightnessMin;
  }
}

EFI_STATUS FillEdpPanelRecordBasic(DisplayOutput* output, UINTN entryIndex) {
  PanelFillStart start = {};
  EFI_STATUS status = BeginPanelFill(output, entryIndex, &start);
  if (EFI_ERROR(status)) return status;
  const BlockIndex* index = start.Index;
  PanelRecord* panel = start.Panel;
  const UINT16 version = gDriver.config.TableVersion;
  const UINT8 selected = start.Selected;
  // Keeps the raw select byte even when it is out of range, because FillEdpPanelOptions tests this
  // member to decide whether the EDID still has to choose the panel.
  panel->PanelTypeIndex = selected;
  panel->AuxChannel = start.Entry.AuxChannel;
  panel->LaneLimit = start.Entry.LaneLimit;

  UINTN a = selected;
  const ByteSpan edpData = BlockData(index, kSlotEdp);
  if (selected >= kPanelCount) {
    // Chosen by EDID at child creation; until then panel 0 stands in and the
    // panel power-on is polled for.
    a = 0;
    panel->PowerOnPoll = 1;
    panel->PowerOnWait = kPowerOnWaitByEdid;
    // With no table entry chosen yet, the sequencer follows the display: 0 for the first panel, 1
    // otherwise. FillEdpPanelOptions later replaces it with the chosen entry's value.
    panel->PanelIndex = output->DisplayIndex == 0 ? 0 : 1;
  } else {
    const EdpPanelSettings edp = DecodeEdpPanel(edpData, a, version);
    panel->PanelIndex = DecodeBacklight(BlockData(index, kSlotBacklight), a).PanelIndex;
    panel->PowerOnPoll = edp.PowerOnPoll;
    panel->PowerOnWait = edp.PowerOnWait;
  }
  ApplyPanelTimingOf(index, a, output);
  const PanelIdentity identity = DecodePanelIdentity(BlockData(index, kSlotPanelIdentity), a, version);
  MemCopy(panel->PanelParameters, identity.PanelParameters, kPanelParametersSize);
  // For a panel still to be chosen this is panel 0's key; ResolvePanelIndex overwrites it once it
  // has a usable EDID.
  MemCopy(panel->PanelEdidKey, identity.EdidKey, kPanelEdidKeySize);
  panel->BitsPerPixel = DecodeEdpPanel(edpData, a, version).BitsPerPixel;
  // Provisional: FillBacklightMembers puts the table's method here in the second pass.
  panel->BacklightMethod = kBacklightMethodPwm;
  return EFI_SUCCESS;
}

VOID ResolvePanelIndex(DisplayOutput* output) {
  PanelRecord* panel = PanelOf(output);
  if (panel == nullptr) return;
  // Without the identity bytes 8..17 (no EDID, or one too short to hold
  // them) the panel is the table's first, as for a panel without EDID;
  // leaving the index unresolved would make every panel field read as 0.
  if (output->EdidState != kEdidStatePresent || output->Edid == nullptr ||
      output->EdidSize < kEdidKeyOffset + kPanelEdidKeySize) {
    panel->PanelTypeIndex = 0;
    return;
  }

  const BlockIndex* index = nullptr;
  if (EFI_ERROR(GetBlockIndex(&index))) return;
  // From here the member holds the key the panel itself reports, and the loop compares the table's
  // entries against it.
  MemCopy(panel->PanelEdidKey, output->Edid + kEdidKeyOffset, kPanelEdidKeySize);
  const ByteSpan identities = BlockData(index, kSlotPanelIdentity);
  BOOLEAN found = FALSE;
  // A full match ends the search at once, even after a partial one. If entries 3 and 5 match in
  // the first 8 bytes and entry 9 in all 10, the result is 9; without entry 9 it is 5.
  for (UINTN i = 0; i < kPanelCount; ++i) {
    const PanelIdentity identity = DecodePanelIdentity(identities, i, gDriver.config.TableVersion);
    if (MemCompare(identity.EdidKey, panel->PanelEdidKey, kPanelEdidKeySize) == 0) {
      panel->PanelTypeIndex = (UINT8)i;
      return;
    }
    // Same panel model, other week or year: a later such match wins.
    if (MemCompare(identity.EdidKey, panel->PanelEdidKey, kEdidKeyIdentityBytes) == 0) {
      panel->PanelTypeIndex = (UINT8)i;
      found = TRUE;
    }
  }
  if (!found) panel->PanelTypeIndex = 0;
}

EFI_STATUS FillEdpPanelOptions(DisplayOutput* output) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  const BlockIndex* index = nullptr;
  EFI_STATUS status = GetBlockIndex(&index);
  if (EFI_ERROR(status)) return status;
  PanelRecord* panel = PanelOf(output);
  if (panel == nullptr) return EFI_SUCCESS;  // no kind record: nothing to fill

  // Has to come before the decoding below, which reads the table at this index. An index already
  // in range is kept without looking at the EDID.
  if (panel->PanelTypeIndex >= kPanelCount) ResolvePanelIndex(output);
  const UINTN a = panel->PanelTypeIndex;
  const UINT16 version = gDriver.config.TableVersion;
  const EdpPanelSettings edp = DecodeEdpPanel(BlockData(index, kSlotEdp), a, version);
  const PanelIdentity identity = DecodePanelIdentity(BlockData(index, kSlotPanelIdentity), a, version);
  const PanelSelectSettings select = DecodePanelSelectBlock(BlockData(index, kSlotPanelSelect));
  const BacklightSettings backlight = DecodeBacklight(BlockData(index, kSlotBacklight), a);
  const FeatureSettings feature = DecodeFeatureBlock(BlockData(index, kSlotFeature));

  panel->BitsPerPixel = edp.BitsPerPixel;
  panel->PowerOnPoll = edp.PowerOnPoll;
  panel->PowerOnWait = edp.PowerOnWait;
  panel->PowerOnToBacklight = edp.PowerOnToBacklight;
  panel->BacklightOffToPowerOff = edp.BacklightOffToPowerOff;
  panel->PowerDownDelay = edp.PowerDownDelay;
  panel->PowerCycleDelay = edp.PowerCycleDelay;
  panel->PwmOnToBacklightOn = edp.PwmOnToBacklightOn;
  panel->BacklightOffToPwmOff = edp.BacklightOffToPwmOff;
  panel->PsrAllowed = 0;  // no block of the table carries it
  panel->PanelLinkCode = edp.PanelLinkCode;
  panel->FastTrainingAllowed = edp.FastTrainingAllowed;
  panel->PresetValid = edp.PresetValid;
  // The preset members are written only when the table marks them valid, so readers must check
  // PresetValid first. The fast-training members below depend on FastTrainingAllowed in the same
  // way.
  if (panel->PresetValid) {
    panel->PresetPreEmphasis = edp.PresetPreEmphasis;
    panel->PresetVoltageSwing = edp.PresetVoltageSwing;
  }
  if (panel->FastTrainingAllowed) {
    panel->FastTrainingRate = edp.FastTrainingRate;
    panel->FastLaneCount = edp.FastLaneCount;
    panel->FastPreEmphasis = edp.FastPreEmphasis;
    panel->FastVoltageSwing = edp.FastVoltageSwing;
  }
  panel->MaxLinkRate = edp.MaxLinkRate;
  panel->SegmentOverlap = identity.SegmentOverlap;
  panel->Rotation = PanelRotationDegrees(select, a);
  // Puts the table's key back over the one ResolvePanelIndex took from the EDID. After a match on
  // the first 8 bytes alone, the week or year here can differ from the panel's own.
  MemCopy(panel->PanelEdidKey, identity.EdidKey, kPanelEdidKeySize);
  FillBacklightMembers(panel, backlight);
  panel->AuxBacklightState = 0;
  panel->AuxBacklightFlag = 0;
  panel->BacklightValue = (UINT32)backlight.BacklightValue * kBacklightValueScale;
  // Works on the stored levels, so it must follow FillBacklightMembers.
  ClampBrightness(panel);
  panel->PanelFlag = PanelSelectFlag(select, a);
  MemCopy(panel->PanelBorders, identity.PanelBorders, kPanelBorderCount);
  panel->FeatureFlag = feature.FeatureFlag;
  panel->SharedTimingOffAllowed = identity.SharedTimingOffAllowed;
  MemCopy(panel->PanelParameters, identity.PanelParameters, kPanelParametersSize);
  return EFI_SUCCESS;
}

// An error can leave the record partly filled: buffers already copied stay in it for
// ReleasePanelBuffers, and the members after the failing step keep their zeros.
EFI_STATUS FillDsiPanelRecord(DisplayOutput* output, UINTN entryIndex) {
  PanelFillStart start = {};
  EFI_STATUS status = BeginPanelFill(output, entryIndex, &start);
  if (EFI_ERROR(status)) return status;
  const BlockIndex* index = start.Index;
  PanelRecord* panel = start.Panel;
  const UINT16 version = gDriver.config.TableVersion;
  const ChildDeviceEntry& entry = start.Entry;
  const UINT8 b = start.Selected;

  const DsiPanelConfig dsi = DecodeDsiConfig(BlockData(index, kSlotDsiConfig), b);
  status = CopyToPool(dsi.Config, kDsiConfigSize, &panel->DsiConfig);
  if (EFI_ERROR(status)) return status;
  status = CopyToPool(dsi.PowerDelays, kDsiPowerDelaysSize, &panel->DsiPowerDelays);
  if (EFI_ERROR(status)) return status;
  status = CopyToPool(dsi.SequenceDelays, kDsiSequenceDelaysSize, &panel->DsiSequenceDelays);
  if (EFI_ERROR(status)) return status;

  const ByteSpan sequenceBlock = BlockBytes(index, kSlotDsiSequence);
  // Without a sequence block, or when the panel's configuration does not ask for table sequences,
  // DsiSequences stays null and the fill carries on. A block that fails to parse ends it.
  if (sequenceBlock.Data != nullptr && dsi.SequencesFromTable) {
    status = PoolNewZeroed(&panel->DsiSequences);
    if (EFI_ERROR(status)) return status;
    status = ParseSequenceBlock(sequenceBlock.Data, sequenceBlock.Size, b, panel->DsiSequences);
    if (EFI_ERROR(status)) {
      // A panel whose sequences cannot be trusted has none.
      PoolFree(panel->DsiSequences);
      // Cleared so that ReleasePanelBuffers does not free the same block a second time.
      panel->DsiSequences = nullptr;
      return status;
    }
  }

  panel->BitsPerPixel = dsi.BitsPerPixel;
  panel->CompressionEnabled = entry.CompressionEnabled;
  if (panel->CompressionEnabled) {
    FillCompression(panel, DecodeDscParameters(BlockData(index, kSlotDscParameter), b));
    // The compressed depth replaces the one from the DSI configuration: a target of 128 sixteenths
    // gives 8 bits per pixel, and 240 gives 15.
    panel->BitsPerPixel = panel->Compression.BitsPerPixelX16 / 16;
  }

  const PanelIdentity identity = DecodePanelIdentity(BlockData(index, kSlotPanelIdentity), b, version);
  const PanelSelectSettings select = DecodePanelSelectBlock(BlockData(index, kSlotPanelSelect));
  const BacklightSettings backlight = DecodeBacklight(BlockData(index, kSlotBacklight), b);
  panel->SegmentOverlap = identity.SegmentOverlap;
  panel->Rotation = PanelRotationDegrees(select, b);
  ApplyPanelTimingOf(index, b, output);
  MemCopy(panel->PanelEdidKey, identity.EdidKey, kPanelEdidKeySize);
  FillBacklightMembers(panel, backlight);
  ClampBrightness(panel);
  panel->PanelTypeIndex = b;
  panel->PanelFlag = PanelSelectFlag(select, b);
  MemCopy(panel->PanelBorders, identity.PanelBorders, kPanelBorderCount);
  panel->FeatureFlag = DecodeFeatureBlock(BlockData(index, kSlotFeature)).FeatureFlag;
  panel->SharedTimingOffAllowed = identity.SharedTimingOffAllowed;
  MemCopy(panel->PanelParameters, identity.PanelParameters, kPanelParametersSize);
  return EFI_SUCCESS;
}

// Frees the buffers but not the record itself. Clearing the pointers keeps a repeated call from
// freeing the blocks again, but copies of the record still hold the old addresses and must not use
// them afterwards.
VOID ReleasePanelBuffers(PanelRecord* panel) {
  if (panel == nullptr) return;
  PoolFree(panel->DsiConfig);
  PoolFree(panel->DsiPowerDelays);
  PoolFree(panel->DsiSequenceDelays);
  PoolFree(panel->DsiSequences);
  panel->DsiConfig = nullptr;
  panel->DsiPowerDelays = nullptr;
  panel->DsiSequenceDelays = nullptr;
  panel->DsiSequences = nullptr;
}
