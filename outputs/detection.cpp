/*
 * Finds which configured outputs have a display and prepares the result for the child records.
 * Each pass probes copies of the configured outputs and keeps the copies that answer on
 * DetectedOutputList, so the configured list stays unchanged for the next pass. ConfigureDisplays
 * fixes the order: build, detect, pair tiles, add a fallback, then build the child records.
 * Pairing and fallback work on the detected list in gDriver.outputs, so they need a finished
 * detection.
 */
#include "outputs/detection.h"

#include "common/efi_lib.h"
#include "config_table/config_table.h"
#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "config_table/table_blocks.h"
#include "core/register_access.h"
#include "edid/panel_edid.h"
#include "edid/tile_identity.h"
#include "links/dp_sink_probe.h"
#include "links/hotplug.h"
#include "links/panel_power.h"
#include "links/port_function.h"
#include "outputs/child_records.h"
#include "outputs/configured_outputs.h"
#include "outputs/output_ids.h"
#include "outputs/output_probe.h"
#include "outputs/output_records.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kEdidSerialOffset = 12;
constexpr UINT32 kEdidSerialSize = 4;

DisplayOutput* OutputOf(LIST_ENTRY* node) {
  return CHECKED_CONTAINER_OF(node, DisplayOutput, Link, kDisplayOutputSignature);
}

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

BOOLEAN PortLit(const DisplayOutput* output) { return IsPortBufferEnabled(output->PortNumber); }

// The eDP part of detection: the panel answers on its AUX channel, then its
// EDID is read or, failing that, synthesized from the table timing.
EFI_STATUS ProbeEdpDetection(DisplayOutput* output) {
  // A lit port skips both the AUX power-up and the wait for the panel. Relaxed mode skips only the
  // power-up. After success the AUX power is left on, because DetectionPass calls ReadEdpCaps
  // next, which powers it down when it finishes.
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_NOT_FOUND;
  const BOOLEAN lit = PortLit(output);
  if (!Relaxed() && !lit) {
    EFI_STATUS status = PowerUpAux(output);
    if (EFI_ERROR(status)) return status;
  }
  if (!lit) {
    EnableHotPlugDetect(output);
    EFI_STATUS status = PanelWaitReady(output);
    if (EFI_ERROR(status)) {
      // Undoes the power-up above; this branch is reached only with an unlit port, so outside
      // relaxed mode that power-up has run.
      if (!Relaxed()) PowerDownAux(output);
      return status;
    }
  }
  panel->OwnEdidReadFailed = 0;
  if (EFI_ERROR(ReadOutputEdid(output))) {
    // Without an EDID the by-EDID marker cannot be resolved, so index 0 replaces it before the
    // synthesis runs.
    if (panel->PanelTypeIndex == kPanelIndexByEdid) panel->PanelTypeIndex = 0;
    SynthesizePanelEdid(output);
    panel->OwnEdidReadFailed = 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProbeForDetection(DisplayOutput* output) {
  switch (output->OutputKind) {
    case kOutputKindEdp: return ProbeEdpDetection(output);
    case kOutputKindHdmi:
    case kOutputKindDvi: return ProbeHdmiDvi(output);
    case kOutputKindDp: return ProbeDp(output);
    // DSI outputs end here too, so this detection does not put them on the detected list.
    default: return EFI_NOT_FOUND;
  }
}

// One pass over the configured outputs. FALSE when a copy could not be made
// (detection stops).
BOOLEAN DetectionPass() {
  OutputsState& state = gDriver.outputs;
  LIST_ENTRY* configured = ListHead(&state.ConfiguredOutputList);
  LIST_ENTRY* detected = ListHead(&state.DetectedOutputList);
  UINT32 lastPort = kNoPortDetected;
  state.DetectionCount = 0;
  for (LIST_ENTRY* node = GetFirstNode(configured); !IsNull(configured, node); node = GetNextNode(configured, node)) {
    const DisplayOutput* output = OutputOf(node);
    if (output == nullptr) continue;
    DetectionRecord* record = nullptr;
    // Outputs beyond the record array are still probed; they just leave no record.
    if (state.DetectionCount < kMaxConfiguredOutputs) {
      record = &state.Detection[state.DetectionCount++];
      *record = DetectionRecord{output->OutputKind, output->PortNumber};
    }
    // The outputs of one table entry follow each other, so a hit ends the search on that port. If
    // DP fails and HDMI answers on port 1, lastPort becomes 1 and the DVI output of port 1 is
    // skipped, its record left unprobed. Only the latest port is remembered, so the skip relies on
    // list order.
    if (output->PortNumber == lastPort) continue;

    DisplayOutput* copy = CopyOutput(output);
    if (copy == nullptr) return FALSE;
    EFI_STATUS status = ProbeForDetection(copy);
    if (record != nullptr) {
      record->Probed = TRUE;
      record->Status = status;
    }
    if (EFI_ERROR(status)) {
      ReleaseOutput(copy);
      continue;
    }
    // Set before the eDP capability read: a panel that answered claims its port even if that read
    // then fails and the copy is released.
    lastPort = output->PortNumber;
    if (copy->OutputKind == kOutputKindEdp) {
      status = ReadEdpCaps(copy);
      if (record != nullptr) record->Status = status;
      if (EFI_ERROR(status)) {
        ReleaseOutput(copy);
        continue;
      }
    }
    if (record != nullptr) {
      record->Detected = TRUE;
      record->MaxPixelClockKHz = MaxPixelClock(copy);
    }
    InsertTailList(detected, &copy->Link);
  }
  return TRUE;
}

// The tile identity of an output when it is valid.
const TileIdentity* TileOf(const DisplayOutput* output) { return ValidTileIdentity(output); }

BOOLEAN AtOrigin(const TileIdentity* tile) { return tile->HorizontalLocation == 0 && tile->VerticalLocation == 0; }

// Shows the tile at (0, 0) and hides the other, `a` examined first; nothing
// changes when neither is at (0, 0).
VOID ShowOriginTile(DisplayOutput* a, DisplayOutput* b) {
  // Both tiles must have a valid identity, since AtOrigin dereferences it; SameTiledDisplay checks
  // this before calling.
  if (AtOrigin(TileOf(a))) {
    a->HiddenTile = 0;
    b->HiddenTile = 1;
  } else if (AtOrigin(TileOf(b))) {
    b->HiddenTile = 0;
    a->HiddenTile = 1;
  }
}

VOID MakeMaster(DisplayOutput* master, DisplayOutput* partner) {
  master->TileMaster = 1;
  master->TilePartner = partner;
  // The partner stores the address of the master's TilePartner field, not of the master itself, so
  // the link can be changed from the partner's side.
  partner->TilePartnerBackReference = &master->TilePartner;
}

}  // namespace

UINT32 DetectionRetryPeriod() {
  const BlockIndex* index = nullptr;
  if (EFI_ERROR(GetBlockIndex(&index))) return 0;
  if (gDriver.config.TableVersion < kTableVersionDetectionWait) return 0;
  const FeatureSettings features = DecodeFeatureBlock(BlockData(index, kSlotFeature));
  // The division rounds down to units of 100 ms: 250 ms gives 2 units, and less than 100 ms gives
  // 0, which means a single pass.
  const UINT32 units = features.DetectionWaitMs / (kDetectionWaitUnitUs / 1000);
  if (units == 0) return 0;

  BOOLEAN waitForPort = FALSE;
  LIST_ENTRY* configured = ListHead(&gDriver.outputs.ConfiguredOutputList);
  for (LIST_ENTRY* node = GetFirstNode(configured); !IsNull(configured, node); node = GetNextNode(configured, node)) {
    const DisplayOutput* output = OutputOf(node);
    if (output == nullptr || output->AcpiDisplayType != kAcpiDisplayExternal || output->KindRecord == nullptr ||
        output->KindRecordSize < sizeof(PortRecord))
      continue;
    // One external output with this flag is enough to make the whole detection wait.
    if (((const PortRecord*)output->KindRecord)->ConnectorFlagA) {
      waitForPort = TRUE;
      break;
    }
  }
  if (!waitForPort || (RegRead32(kActiveOutputRecord) & kActiveOutputRecordWaitDone) != 0) return 0;
  // Two units become 200000 µs. Limiting the count first also keeps the multiplication within 32
  // bits.
  return units > kDetectionWaitMaxUnits ? kDetectionWaitCapUs : units * kDetectionWaitUnitUs;
}

VOID DetectOutputs(UINT32 retryPeriodUs) {
  OutputsState& state = gDriver.outputs;
  ReleaseDetectedOutputs();
  RegWrite32(kDetectionCounter, 0);
  state.RetryPeriodUs = retryPeriodUs;
  state.DetectionPasses = 0;
  // The pauses also bound the wait should the counter not advance.
  UINT64 pausedUs = 0;
  for (;;) {
    ++state.DetectionPasses;
    if (!DetectionPass()) return;
    if (retryPeriodUs == 0 || !IsListEmpty(ListHead(&state.DetectedOutputList))) return;
    // Either limit ends the wait. With a period of 200000 µs and a counter that stands still, 20
    // pauses of 10000 µs are made, so detection stops after pass 21.
    if (RegRead32(kDetectionCounter) >= retryPeriodUs || pausedUs >= retryPeriodUs) return;
    Stall(kDetectionPassPauseUs);
    pausedUs += kDetectionPassPauseUs;
  }
}

BOOLEAN SameTiledDisplay(DisplayOutput* a, DisplayOutput* b) {
  if (a == nullptr || b == nullptr) return FALSE;
  const TileIdentity* ta = TileOf(a);
  const TileIdentity* tb = TileOf(b);
  if (ta == nullptr || tb == nullptr) return FALSE;
  // The four bytes at offset 12 are compared below, so both EDIDs need at least 16 bytes.
  if (a->Edid == nullptr || b->Edid == nullptr || a->EdidSize < kEdidSerialOffset + kEdidSerialSize ||
      b->EdidSize < kEdidSerialOffset + kEdidSerialSize)
    return FALSE;
  // It is enough that one of the two tiles reports a single enclosure.
  if (!ta->SingleEnclosure && !tb->SingleEnclosure) return FALSE;
  if (MemCompare(a->Edid + kEdidSerialOffset, b->Edid + kEdidSerialOffset, kEdidSerialSize) != 0) return FALSE;
  if (MemCompare(ta->VendorId, tb->VendorId, sizeof(ta->VendorId)) != 0 ||
      MemCompare(ta->ProductCode, tb->ProductCode, sizeof(ta->ProductCode)) != 0 ||
      MemCompare(ta->SerialNumber, tb->SerialNumber, sizeof(ta->SerialNumber)) != 0)
    return FALSE;

  // If both tiles have BehaviourCode2, the one at the origin is shown; if only one has it, that
  // one is shown. With neither, the origin decides only while both are still unhidden, so an
  // earlier choice is kept.
  if (ta->BehaviourCode2 && tb->BehaviourCode2) {
    ShowOriginTile(a, b);
  } else if (ta->BehaviourCode2) {
    a->HiddenTile = 0;
    b->HiddenTile = 1;
  } else if (tb->BehaviourCode2) {
    b->HiddenTile = 0;
    a->HiddenTile = 1;
  } else if (!a->HiddenTile && !b->HiddenTile) {
    ShowOriginTile(a, b);
  }
  return TRUE;
}

VOID PairTiledOutputs() {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DetectedOutputList);
  for (LIST_ENTRY* xn = GetFirstNode(head); !IsNull(head, xn); xn = GetNextNode(head, xn)) {
    DisplayOutput* x = OutputOf(xn);
    if (x == nullptr) continue;
    if (TileOf(x) == nullptr) {
      x->HiddenTile = 0;
      continue;
    }
    BOOLEAN paired = FALSE;
    // Searching only forward meets each pair once, from its earlier member.
    for (LIST_ENTRY* yn = GetNextNode(head, xn); !IsNull(head, yn); yn = GetNextNode(head, yn)) {
      DisplayOutput* y = OutputOf(yn);
      if (y == nullptr || y->PortNumber == x->PortNumber || TileOf(y) == nullptr || !SameTiledDisplay(x, y)) continue;
      if (!x->HiddenTile && TileOf(x) != nullptr) {
        MakeMaster(x, y);
      } else if (!y->HiddenTile) {
        // Reached when x was hidden by the comparison, so the shown tile is the master even if it
        // comes later in the list.
        MakeMaster(y, x);
      }
      paired = TRUE;
      break;
    }
    // A master that found its partner earlier in the list stays shown: only
    // an unpaired tile of a display that does not scale one tile is hidden.
    if (!paired && !(x->TileMaster && x->TilePartner != nullptr)) {
      const TileIdentity* tile = TileOf(x);
      // This also settles a pair in which neither tile is at (0, 0): the earlier one becomes
      // master, and the later one, finding no partner ahead of it, is hidden here unless it has
      // BehaviourCode2.
      if (tile == nullptr || !tile->BehaviourCode2) x->HiddenTile = 1;
    }
  }
}

VOID AddFallbackOutput() {
  ReleaseDetectedOutputs();
  LIST_ENTRY* detected = ListHead(&gDriver.outputs.DetectedOutputList);
  LIST_ENTRY* configured = ListHead(&gDriver.outputs.ConfiguredOutputList);
  for (LIST_ENTRY* node = GetFirstNode(configured); !IsNull(configured, node); node = GetNextNode(configured, node)) {
    const DisplayOutput* output = OutputOf(node);
    if (output == nullptr || output->OutputKind != kOutputKindDvi) continue;
    DisplayOutput* copy = CopyOutput(output);
    if (copy == nullptr) return;
    // The copy stands for an output where no display answered, so it must not carry an EDID. The
    // state still reads as present, with a null pointer and size 0.
    PoolFree(copy->Edid);
    copy->Edid = nullptr;
    copy->EdidSize = 0;
    copy->EdidState = kEdidStatePresent;
    if (copy->KindRecord != nullptr && copy->KindRecordSize >= sizeof(PortRecord))
      ((PortRecord*)copy->KindRecord)->FixedBitsPerPixel = kFallbackBitsPerPixel;
    InsertTailList(detected, &copy->Link);
    return;
  }

  DisplayOutput* output = nullptr;
  if (EFI_ERROR(PoolAllocateZero(sizeof(DisplayOutput), (VOID**)&output))) return;
  PortRecord* port = nullptr;
  if (EFI_ERROR(PoolAllocateZero(sizeof(PortRecord), (VOID**)&port))) {
    // The output is not on a list yet, so it is freed directly.
    PoolFree(output);
    return;
  }
  output->Signature = kDisplayOutputSignature;
  output->AcpiDisplayType = kAcpiDisplayExternal;
  output->OutputKind = kOutputKindDvi;
  output->PortNumber = kFallbackPort;
  output->DisplayIndex = 0;
  output->EdidState = kEdidStatePresent;
  port->DdcPin = kFallbackDdcPin;
  port->FixedBitsPerPixel = kFallbackBitsPerPixel;
  output->KindRecord = port;
  output->KindRecordSize = sizeof(PortRecord);
  InsertTailList(detected, &output->Link);
}

VOID ConfigureDisplays() {
  const BlockIndex* index = nullptr;
  if (EFI_ERROR(GetBlockIndex(&index))) return;
  // The configured list must exist before the next line, because DetectionRetryPeriod walks it to
  // decide whether to wait.
  BuildConfiguredOutputs();
  DetectOutputs(DetectionRetryPeriod());
  PairTiledOutputs();
  if (DetectedMask() == 0 && DecodeFeatureBlock(BlockData(index, kSlotFeature)).FallbackOutput) AddFallbackOutput();
  BuildChildRecords(ListHead(&gDriver.outputs.DisplayChildList));
}
