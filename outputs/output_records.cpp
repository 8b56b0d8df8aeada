#include "outputs/output_records.h"

#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "outputs/output_ids.h"
#include "state/driver_state.h"

namespace {

// A pool copy of `size` bytes, or NULL.
VOID* Duplicate(const VOID* source, UINTN size) {
  VOID* buffer = nullptr;
  if (EFI_ERROR(PoolAllocate(size, &buffer))) return nullptr;
  MemCopy(buffer, source, size);
  return buffer;
}

BOOLEAN HasPanelRecord(const DisplayOutput* output) {
  return (output->OutputKind == kOutputKindEdp || output->OutputKind == kOutputKindDsi) &&
         output->KindRecord != nullptr && output->KindRecordSize >= sizeof(PanelRecord);
}

}  // namespace

namespace {

// A pool copy of the `size` bytes at `source` into *target; FALSE when the
// source has data that cannot be copied (*target is then NULL).
template <typename T>
BOOLEAN CopyBuffer(T** target, const VOID* source, UINTN size) {
  *target = source != nullptr && size != 0 ? (T*)Duplicate(source, size) : nullptr;
  return *target != nullptr || source == nullptr || size == 0;
}

// The copy of a panel record gets its own DSI buffers: a copy may outlive the
// output it was made from.
BOOLEAN DuplicatePanelBuffers(PanelRecord* panel) {
  BOOLEAN complete = CopyBuffer(&panel->DsiConfig, panel->DsiConfig, kDsiConfigSize);
  complete &= CopyBuffer(&panel->DsiPowerDelays, panel->DsiPowerDelays, kDsiPowerDelaysSize);
  complete &= CopyBuffer(&panel->DsiSequenceDelays, panel->DsiSequenceDelays, kDsiSequenceDelaysSize);
  complete &= CopyBuffer(&panel->DsiSequences, panel->DsiSequences, sizeof(DsiSequenceSet));
  return complete;
}

// The record and its own buffers, without a tile partner. NULL when any of
// them cannot be allocated: a copy without the EDID or the kind record of
// its source would describe another display (one without EDID gets built-in
// timings its monitor may not take).
DisplayOutput* CopyRecord(const DisplayOutput* output) {
  DisplayOutput* copy = (DisplayOutput*)Duplicate(output, sizeof(DisplayOutput));
  if (copy == nullptr) return nullptr;
  // The copy is on no list and owns nothing yet.
  InitializeListHead(&copy->Link);
  copy->TilePartner = nullptr;
  copy->TilePartnerBackReference = nullptr;
  copy->OwnsTilePartner = 0;
  copy->Edid = nullptr;
  copy->KindRecord = nullptr;
  copy->TileIdentity = nullptr;

  BOOLEAN complete = CopyBuffer(&copy->Edid, output->Edid, output->EdidSize);
  if (copy->Edid == nullptr) copy->EdidSize = 0;
  complete &= CopyBuffer(&copy->KindRecord, output->KindRecord, (UINTN)output->KindRecordSize);
  if (copy->KindRecord == nullptr) copy->KindRecordSize = 0;
  if (HasPanelRecord(copy)) complete &= DuplicatePanelBuffers((PanelRecord*)copy->KindRecord);
  if (output->TileIdentity != nullptr && *(const UINT8*)output->TileIdentity == kTileIdentityValid)
    complete &= CopyBuffer(&copy->TileIdentity, output->TileIdentity, kTileIdentitySize);
  if (!complete) {
    ReleaseOutput(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

DisplayOutput* CopyOutput(const DisplayOutput* output) {
  if (output == nullptr) return nullptr;
  DisplayOutput* copy = CopyRecord(output);
  if (copy == nullptr) return nullptr;
  // A tile master takes its partner along, so that the copy never refers to
  // an output released before it.
  if (output->TileMaster && output->TilePartner != nullptr) {
    DisplayOutput* partner = CopyRecord(output->TilePartner);
    if (partner == nullptr) {
      ReleaseOutput(copy);
      return nullptr;
    }
    copy->TilePartner = partner;
    copy->OwnsTilePartner = 1;
    partner->TilePartnerBackReference = &copy->TilePartner;
  }
  return copy;
}

VOID ReleaseOutput(DisplayOutput* output) {
  if (output == nullptr) return;
  if (output->OwnsTilePartner) {
    // The partner's back reference is the address of this TilePartner field, so the nested call
    // sets it to NULL while this record still exists.
    ReleaseOutput(output->TilePartner);
  } else if (output->TilePartner != nullptr &&
             output->TilePartner->TilePartnerBackReference == &output->TilePartner) {
    // Otherwise a later release of the partner would go through an address inside freed memory.
    output->TilePartner->TilePartnerBackReference = nullptr;
  }
  // Whoever refers to this output as its partner no longer does.
  if (output->TilePartnerBackReference != nullptr && *output->TilePartnerBackReference == output)
    *output->TilePartnerBackReference = nullptr;
  if (HasPanelRecord(output)) ReleasePanelBuffers((PanelRecord*)output->KindRecord);
  PoolFree(output->Edid);
  PoolFree(output->KindRecord);
  PoolFree(output->TileIdentity);
  PoolFree(output);
}

VOID ReleaseConfiguredOutputs() {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.ConfiguredOutputList);
  while (!IsListEmpty(head)) {
    LIST_ENTRY* node = GetFirstNode(head);
    RemoveEntryList(node);
    DisplayOutput* output = CHECKED_CONTAINER_OF(node, DisplayOutput, Link, kDisplayOutputSignature);
    ReleaseOutput(output);
  }
}

VOID ReleaseDetectedOutputs() {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DetectedOutputList);
  while (!IsListEmpty(head)) {
    LIST_ENTRY* node = GetFirstNode(head);
    RemoveEntryList(node);
    ReleaseOutput(CHECKED_CONTAINER_OF(node, DisplayOutput, Link, kDisplayOutputSignature));
  }
}

EFI_STATUS FindDetectedOutputByBit(UINT16 bit, DisplayOutput** copy) {
  if (copy == nullptr) return EFI_INVALID_PARAMETER;
  *copy = nullptr;
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DetectedOutputList);
  for (LIST_ENTRY* node = GetFirstNode(head); !IsNull(head, node); node = GetNextNode(head, node)) {
    const DisplayOutput* output = CHECKED_CONTAINER_OF(node, DisplayOutput, Link, kDisplayOutputSignature);
    // Compares with OutputBitOf, not OutputBit, so a hidden tile is found too. The caller owns the
    // copy and releases it with ReleaseOutput.
    if (output == nullptr || OutputBitOf(output->AcpiDisplayType, output->DisplayIndex) != bit) continue;
    *copy = CopyOutput(output);
    return *copy != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}

namespace {

const DisplayOutput* OutputOf(LIST_ENTRY* node) {
  return CHECKED_CONTAINER_OF(node, DisplayOutput, Link, kDisplayOutputSignature);
}

}  // namespace

UINT16 DetectedMask() {
  UINT16 mask = 0;
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DetectedOutputList);
  for (LIST_ENTRY* node = GetFirstNode(head); !IsNull(head, node); node = GetNextNode(head, node)) {
    const DisplayOutput* output = OutputOf(node);
    if (output != nullptr) mask = (UINT16)(mask | OutputBit(output));
  }
  return mask;
}
