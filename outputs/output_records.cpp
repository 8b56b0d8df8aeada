#include "outputs/output_records.h"

#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "include/driver_state.h"
#include "outputs/output_ids.h"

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

DisplayOutput* CopyOutput(const DisplayOutput* output) {
  if (output == nullptr) return nullptr;
  DisplayOutput* copy = (DisplayOutput*)Duplicate(output, sizeof(DisplayOutput));
  if (copy == nullptr) return nullptr;
  // The copy is on no list and has no tiled partner of its own yet.
  InitializeListHead(&copy->Link);

  copy->Edid = nullptr;
  if (output->Edid != nullptr && output->EdidSize != 0)
    copy->Edid = (UINT8*)Duplicate(output->Edid, output->EdidSize);
  if (copy->Edid == nullptr) copy->EdidSize = 0;

  copy->KindRecord = nullptr;
  if (output->KindRecord != nullptr && output->KindRecordSize != 0)
    copy->KindRecord = Duplicate(output->KindRecord, (UINTN)output->KindRecordSize);
  if (copy->KindRecord == nullptr) copy->KindRecordSize = 0;

  copy->TileIdentity = nullptr;
  if (output->TileIdentity != nullptr && *(const UINT8*)output->TileIdentity == kTileIdentityValid)
    copy->TileIdentity = (struct TileIdentity*)Duplicate(output->TileIdentity, kTileIdentitySize);
  return copy;
}

VOID ReleaseOutput(DisplayOutput* output) {
  if (output == nullptr) return;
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
    if (output == nullptr) continue;  // not an output: nothing of ours to free
    if (HasPanelRecord(output)) ReleasePanelBuffers((PanelRecord*)output->KindRecord);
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
    if (output == nullptr || OutputBitOf(output->AcpiDisplayType, output->DisplayIndex) != bit) continue;
    *copy = CopyOutput(output);
    return *copy != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  }
  return EFI_NOT_FOUND;
}
