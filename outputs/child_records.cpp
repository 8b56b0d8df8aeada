#include "outputs/child_records.h"

#include "common/efi_lib.h"
#include "common/protocol_guids.h"
#include "common/unicode_string_table.h"
#include "config_table/config_table.h"
#include "config_table/table_blocks.h"
#include "outputs/child_names.h"
#include "outputs/output_records.h"
#include "state/driver_state.h"

namespace {

DisplayChild* ChildOf(LIST_ENTRY* node) {
  return CHECKED_CONTAINER_OF(node, DisplayChild, Link, kDisplayChildSignature);
}

// A new record with no handle and a new pair of `first` and `second` (taken
// over; released when the record cannot be made).
DisplayChild* NewChildRecord(UINT32 pairKind, DisplayOutput* first, DisplayOutput* second) {
  DisplayChild* child = nullptr;
  OutputPair* pair = nullptr;
  if (EFI_ERROR(PoolAllocateZero(sizeof(DisplayChild), (VOID**)&child)) ||
      EFI_ERROR(PoolAllocateZero(sizeof(OutputPair), (VOID**)&pair))) {
    PoolFree(child);
    ReleaseOutput(first);
    ReleaseOutput(second);
    return nullptr;
  }
  child->Signature = kDisplayChildSignature;
  InitializeListHead(&child->Link);
  pair->PairKind = pairKind;
  pair->First = first;
  pair->Second = second;
  child->Pair = pair;
  return child;
}

// The pair owns both outputs and the mode list, so they go before the pair itself.
VOID ReleasePair(OutputPair* pair) {
  if (pair == nullptr) return;
  ReleaseOutput(pair->First);
  ReleaseOutput(pair->Second);
  PoolFree(pair->ModeList);
  PoolFree(pair);
}

VOID ReleaseList(LIST_ENTRY* head) {
  while (!IsListEmpty(head)) {
    LIST_ENTRY* node = GetFirstNode(head);
    // The link lives inside the record, so the node must be unlinked before the record is freed.
    RemoveEntryList(node);
    ReleaseChildRecord(ChildOf(node));
  }
}

// A copy of the detected output with `bit`, or NULL.
DisplayOutput* DetectedCopy(UINT16 bit) {
  DisplayOutput* copy = nullptr;
  if (EFI_ERROR(FindDetectedOutputByBit(bit, &copy))) {
    // A failed lookup may still have handed back a copy, which is released here so callers have
    // just NULL to handle.
    ReleaseOutput(copy);
    return nullptr;
  }
  return copy;
}

BOOLEAN ShowsGraphicsOutput(const DisplayChild* child) {
  if (child->Handle == nullptr) return FALSE;
  EFI_BOOT_SERVICES* bs = BootServices();
  // TEST_PROTOCOL merely asks whether the protocol is installed; it opens nothing, so no
  // CloseProtocol call is due.
  return !EFI_ERROR(bs->OpenProtocol(child->Handle, &guids::GraphicsOutput, nullptr,
                                     gDriver.lifecycle.DriverBindingHandle, child->Handle,
                                     EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

}  // namespace

// Frees the record's memory but touches neither its list link nor its handle. A linked record must
// be taken off its list first.
VOID ReleaseChildRecord(DisplayChild* record) {
  if (record == nullptr) return;
  ReleasePair(record->Pair);
  FreeUnicodeStringTable(record->NameTable);
  PoolFree(record->DevicePath);
  PoolFree(record);
}

VOID BuildChildRecords(LIST_ENTRY* list) {
  // The old content goes first, so the early returns below leave an empty list rather than a stale
  // one.
  ReleaseList(list);
  const BlockIndex* index = nullptr;
  if (EFI_ERROR(GetBlockIndex(&index))) return;
  const UINT16 mask = DetectedMask();
  if (mask == 0) return;

  const ByteSpan combinations = BlockData(index, kSlotDisplayCombination);
  const UINT16 count = DisplayCombinationCount(combinations);
  BOOLEAN produced = FALSE;
  for (UINT16 i = 0; i < count; ++i) {
    const DisplayCombination c = DecodeDisplayCombination(combinations, i);
    if (c.FirstMask == 0 && c.SecondMask == 0) continue;
    DisplayChild* child = nullptr;
    if (c.SecondMask == 0) {
      // A single output needs all bits of its mask detected. With 0x0009 detected, a mask of
      // 0x0008 passes and 0x0002 is skipped.
      if ((c.FirstMask & mask) != c.FirstMask) continue;
      DisplayOutput* first = DetectedCopy(c.FirstMask);
      if (first == nullptr) continue;
      child = NewChildRecord(kPairSingle, first, nullptr);
    } else {
      // Both sides of a clone pair must share a bit with the detected outputs. This also skips an
      // entry whose first mask is 0 but whose second is not. With 0x0009 detected, 0x0008 with
      // 0x0001 forms a pair.
      if ((mask & c.FirstMask) == 0 || (mask & c.SecondMask) == 0) continue;
      DisplayOutput* first = DetectedCopy(c.FirstMask);
      DisplayOutput* second = first != nullptr ? DetectedCopy(c.SecondMask) : nullptr;
      if (second == nullptr) {
        // The second lookup can fail after the first succeeded, and that first copy has no owner
        // yet.
        ReleaseOutput(first);
        continue;
      }
      child = NewChildRecord(kPairClone, first, second);
    }
    // NewChildRecord has already released the outputs it was given. Children inserted so far stay
    // in the list.
    if (child == nullptr) return;
    InsertTailList(list, &child->Link);
    produced = TRUE;
  }
  // The fallback below runs when no combination produced a child, and gives each detected output a
  // single child of its own.
  if (produced) return;

  LIST_ENTRY* detected = ListHead(&gDriver.outputs.DetectedOutputList);
  for (LIST_ENTRY* node = GetFirstNode(detected); !IsNull(detected, node); node = GetNextNode(detected, node)) {
    const DisplayOutput* output = CHECKED_CONTAINER_OF(node, DisplayOutput, Link, kDisplayOutputSignature);
    if (output == nullptr) continue;
    DisplayOutput* copy = CopyOutput(output);
    if (copy == nullptr) return;
    DisplayChild* child = NewChildRecord(kPairSingle, copy, nullptr);
    if (child == nullptr) return;
    InsertTailList(list, &child->Link);
  }
}

DisplayChild* CopyChildRecord(const DisplayChild* record) {
  if (record == nullptr || record->Pair == nullptr) return nullptr;
  DisplayOutput* first = CopyOutput(record->Pair->First);
  // A NULL copy is a failure only if the source had an output; a single child has no second one.
  if (record->Pair->First != nullptr && first == nullptr) return nullptr;
  DisplayOutput* second = CopyOutput(record->Pair->Second);
  if (record->Pair->Second != nullptr && second == nullptr) {
    ReleaseOutput(first);
    return nullptr;
  }
  DisplayChild* copy = NewChildRecord(record->Pair->PairKind, first, second);
  if (copy == nullptr) return nullptr;
  // Everything but the handle and what belongs to it; the mode list is built
  // again when the child is activated.
  OutputPair* pair = copy->Pair;
  pair->Arrangement = record->Pair->Arrangement;
  return copy;
}

EFI_STATUS UpdateChildRecord(const DisplayChild* fresh, DisplayChild* old) {
  if (fresh == nullptr || old == nullptr || fresh->Pair == nullptr || old->Pair == nullptr)
    return EFI_INVALID_PARAMETER;
  DisplayOutput* first = CopyOutput(fresh->Pair->First);
  DisplayOutput* second = CopyOutput(fresh->Pair->Second);
  // Without both copies the record keeps the outputs it has: a pair that
  // lost one would describe no display.
  if ((fresh->Pair->First != nullptr && first == nullptr) || (fresh->Pair->Second != nullptr && second == nullptr)) {
    ReleaseOutput(first);
    ReleaseOutput(second);
    return EFI_OUT_OF_RESOURCES;
  }
  OutputPair* pair = old->Pair;
  pair->PairKind = fresh->Pair->PairKind;
  pair->Arrangement = fresh->Pair->Arrangement;
  pair->ModeCount = fresh->Pair->ModeCount;
  ReleaseOutput(pair->First);
  ReleaseOutput(pair->Second);
  pair->First = first;
  pair->Second = second;
  FreeUnicodeStringTable(old->NameTable);
  old->NameTable = nullptr;
  return BuildChildName(old);
}

VOID ReconcileChildRecords() {
  if (DetectedMask() == 0) return;
  LIST_ENTRY fresh;
  InitializeListHead(&fresh);
  BuildChildRecords(&fresh);

  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  // Leading records up to the shown child go; the shown child stays.
  while (!IsListEmpty(head)) {
    LIST_ENTRY* node = GetFirstNode(head);
    DisplayChild* child = ChildOf(node);
    if (child != nullptr && ShowsGraphicsOutput(child)) break;
    RemoveEntryList(node);
    ReleaseChildRecord(child);
  }

  LIST_ENTRY* next = GetFirstNode(head);
  while (!IsListEmpty(&fresh)) {
    LIST_ENTRY* node = GetFirstNode(&fresh);
    RemoveEntryList(node);
    DisplayChild* record = ChildOf(node);
    if (!IsNull(head, next)) {
      UpdateChildRecord(record, ChildOf(next));
      next = GetNextNode(head, next);
    } else if (DisplayChild* copy = CopyChildRecord(record)) {
      InsertTailList(head, &copy->Link);
      next = head;
    }
    ReleaseChildRecord(record);
  }
  // A surplus record that still has a handle (the shown child, when the new
  // detection built fewer records for want of memory) stays: its handle's
  // protocols refer to it.
  while (!IsNull(head, next)) {
    LIST_ENTRY* surplus = next;
    next = GetNextNode(head, next);
    DisplayChild* child = ChildOf(surplus);
    if (child != nullptr && child->Handle != nullptr) continue;
    RemoveEntryList(surplus);
    ReleaseChildRecord(child);
  }
}

VOID ReleaseChildRecords() { ReleaseList(ListHead(&gDriver.outputs.DisplayChildList)); }

BOOLEAN AnyChildHandle() {
  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  for (LIST_ENTRY* node = GetFirstNode(head); !IsNull(head, node); node = GetNextNode(head, node)) {
    const DisplayChild* child = ChildOf(node);
    if (child != nullptr && child->Handle != nullptr) return TRUE;
  }
  return FALSE;
}

VOID ReleaseOutputs() {
  ReleaseChildRecords();
  ReleaseDetectedOutputs();
  ReleaseConfiguredOutputs();
}
