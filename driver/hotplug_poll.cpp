#include "driver/hotplug_poll.h"

#include "common/protocol_guids.h"
#include "config_table/config_table.h"
#include "config_table/table_blocks.h"
#include "driver/child_handles.h"
#include "driver/child_of_controller.h"
#include "links/hotplug.h"
#include "outputs/child_records.h"
#include "outputs/configured_outputs.h"
#include "outputs/detection.h"
#include "outputs/output_records.h"
#include "state/display_child.h"
#include "state/driver_state.h"

namespace {

EFI_BOOT_SERVICES* Bs() { return BootServices(); }

DisplayChild* ChildOf(LIST_ENTRY* node) {
  return CHECKED_CONTAINER_OF(node, DisplayChild, Link, kDisplayChildSignature);
}

// Re-runs detection without waiting for a display and brings the child
// records in line with it. Configured outputs that Start built short of pool
// memory are built again first, so that a display they left out is found.
VOID Redetect(const BlockIndex* index) {
  if (gDriver.outputs.ConfiguredOutputsShort) BuildConfiguredOutputs();
  ReleaseDetectedOutputs();
  DetectOutputs(0);
  PairTiledOutputs();
  if (DetectedMask() == 0 && DecodeFeatureBlock(BlockData(index, kSlotFeature)).FallbackOutput) AddFallbackOutput();
  ReconcileChildRecords();
}

// The first handle of the buffer that is a child of this controller; NULL
// when none is.
EFI_HANDLE FirstChildOf(EFI_HANDLE controller, EFI_HANDLE* handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i)
    if (!EFI_ERROR(IsChildOfController(controller, handles[i]))) return handles[i];
  return nullptr;
}

// The body of a tick between raising and restoring the TPL, run when a
// hot-plug event was latched or an earlier tick was cut short. Handle
// buffers it obtains are left in `buffers` for the caller to free. Returns
// the status of the step that cut it short, else EFI_SUCCESS.
EFI_STATUS RebuildChildren(EFI_HANDLE controller, EFI_HANDLE* buffers[2]) {
  EFI_BOOT_SERVICES* bs = Bs();
  LifecycleState& life = gDriver.lifecycle;
  const BlockIndex* index = nullptr;
  if (EFI_ERROR(GetBlockIndex(&index))) return EFI_SUCCESS;
  if (CheckHotPlugEvent(index) != EFI_SUCCESS && !life.HotPlugRetryPending) return EFI_SUCCESS;

  UINTN count = 0;
  EFI_STATUS status = bs->LocateHandleBuffer(ByProtocol, &guids::DisplayChildPrivate, nullptr, &count, &buffers[0]);
  if (status == EFI_NOT_FOUND) {
    count = 0;
  } else if (EFI_ERROR(status)) {
    return status;
  }
  const BOOLEAN handlesExisted = count > 0;
  if (handlesExisted) life.ReenumerationInProgress = TRUE;

  EFI_HANDLE lastShown = nullptr;
  DisplayChild* keptShown = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    EFI_HANDLE handle = buffers[0][i];
    if (EFI_ERROR(bs->OpenProtocol(handle, &guids::GraphicsOutput, nullptr, controller, handle,
                                   EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
      // A handle left standing still refers to its record, which the
      // re-detection below would release.
      status = DestroyChild(controller, handle);
      if (EFI_ERROR(status)) return status;
      continue;
    }
    lastShown = handle;
    VOID* interface = nullptr;
    status = bs->OpenProtocol(handle, &guids::DisplayChildPrivate, &interface, life.DriverBindingHandle, handle,
                              EFI_OPEN_PROTOCOL_GET_PROTOCOL);
    if (EFI_ERROR(status)) return status;
    DisplayChild* child = (DisplayChild*)interface;
    if (child == nullptr || child->Signature != kDisplayChildSignature) return EFI_INVALID_PARAMETER;
    keptShown = child;
    status = DeactivateChild(child);
    if (EFI_ERROR(status)) return status;
  }

  if (!EFI_ERROR(GetBlockIndex(&index))) Redetect(index);

  LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
  if (!IsListEmpty(head) && (DetectedMask() & 0xFF) != 0) {
    status = CreateAllChildren(controller);
    if (handlesExisted && life.ActiveChild != nullptr) {
      DisplayChild* first = ChildOf(GetFirstNode(head));
      if (first == nullptr) return EFI_INVALID_PARAMETER;
      // The kept handle's record now holds freshly detected outputs; an eDP
      // panel among them needs its panel probe again before a mode set.
      // When its displays cannot light, the next child that does is shown
      // and the kept handle's GOP goes; when none does, no GOP stays.
      BOOLEAN lit = FALSE;
      status = ShowChildOrNext(controller, first, TRUE, &lit);
      if (!lit) {
        life.ActiveChild = nullptr;
        return EFI_SUCCESS;
      }
      if (life.ActiveChild != first) life.ReenumerationInProgress = FALSE;
      // Another child than the one whose GOP was kept lit: that GOP, on a
      // handle whose outputs are now off, goes.
      if (keptShown != nullptr && keptShown != life.ActiveChild && keptShown->Handle != nullptr &&
          !EFI_ERROR(bs->OpenProtocol(keptShown->Handle, &guids::GraphicsOutput, nullptr, controller,
                                      keptShown->Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL))) {
        bs->UninstallProtocolInterface(keptShown->Handle, &guids::GraphicsOutput, &keptShown->Gop);
        life.ReenumerationInProgress = FALSE;
      }
      status = EFI_SUCCESS;
    }
    if (EFI_ERROR(status)) return status;
    UINTN fresh = 0;
    status = bs->LocateHandleBuffer(ByProtocol, &guids::DisplayChildPrivate, nullptr, &fresh, &buffers[1]);
    if (status == EFI_NOT_FOUND) return EFI_SUCCESS;
    if (EFI_ERROR(status)) return status;
    if (fresh > 0 && (!handlesExisted || !life.ReenumerationInProgress)) {
      EFI_HANDLE target = FirstChildOf(controller, buffers[1], fresh);
      if (target != nullptr) bs->ConnectController(target, nullptr, nullptr, TRUE);
    }
    return EFI_SUCCESS;
  }

  // Nothing detected any more, not even a panel that was shown: the shown
  // child's records are gone, so its GOP goes with them rather than stay
  // installed with its outputs off and no mode list.
  if (handlesExisted && lastShown != nullptr) {
    life.GopRemovalGuard = FALSE;
    status = DestroyChild(controller, lastShown);
    life.GopRemovalGuard = TRUE;
    // The records go only with the handle that refers to them.
    if (EFI_ERROR(status)) return status;
    ReleaseChildRecords();
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS StartHotPlugPoll(EFI_HANDLE controller) {
  EFI_BOOT_SERVICES* bs = Bs();
  LifecycleState& life = gDriver.lifecycle;
  HotPlugContext* context = nullptr;
  if (EFI_ERROR(PoolNewZeroed(&context))) return EFI_OUT_OF_RESOURCES;
  context->Signature = kHotPlugContextSignature;
  context->Controller = controller;
  context->TickTpl = TPL_CALLBACK;
  context->SavedTpl = TPL_APPLICATION;
  context->State = kHotPlugIdle;

  EFI_EVENT event = nullptr;
  // The event keeps the raw context pointer, so the context must live until the event is closed.
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, HotPlugTick, context, &event);
  if (EFI_ERROR(status)) {
    PoolFree(context);
    return status;
  }
  life.HotPlugEvent = event;
  life.HotPlugEventCreated = TRUE;
  life.HotPlugContext = context;

  // Set before arming because StopHotPlugPoll does nothing without this flag; the failure path
  // below takes it back.
  life.HotPlugTimerArmed = TRUE;
  status = bs->SetTimer(event, TimerPeriodic, kHotPlugPeriod100ns);
  if (EFI_ERROR(status)) {
    // The event goes first, since its notification would otherwise still point at a freed context.
    bs->CloseEvent(event);
    life.HotPlugEvent = nullptr;
    life.HotPlugEventCreated = FALSE;
    PoolFree(context);
    life.HotPlugContext = nullptr;
    life.HotPlugTimerArmed = FALSE;
    return status;
  }
  return EFI_SUCCESS;
}

VOID EFIAPI HotPlugTick(IN EFI_EVENT Event, IN VOID* Context) {
  (void)Event;
  HotPlugContext* context = (HotPlugContext*)Context;
  if (context == nullptr || context->Signature != kHotPlugContextSignature || context->State == kHotPlugBusy)
    return;
  EFI_BOOT_SERVICES* bs = Bs();
  LifecycleState& life = gDriver.lifecycle;
  if (life.HoldRebuildAfterChildStop) {
    life.HoldRebuildAfterChildStop = FALSE;
    return;
  }
  context->SavedTpl = bs->RaiseTPL(context->TickTpl);
  context->State = kHotPlugBusy;

  EFI_HANDLE* buffers[2] = {nullptr, nullptr};
  const UINT64 refusedBefore = gDriver.firmware.PoolAllocationsRefused;
  const EFI_STATUS status = RebuildChildren(context->Controller, buffers);
  // The tick cleared the latch; one cut short, or whose detection or child
  // building went on without pool memory it needed, is done again on the
  // next tick so that the change is not lost.
  life.HotPlugRetryPending = EFI_ERROR(status) || gDriver.firmware.PoolAllocationsRefused != refusedBefore;

  for (EFI_HANDLE* buffer : buffers) PoolFree(buffer);
  context->State = kHotPlugIdle;
  if (life.ReenumerationInProgress) life.ReenumerationInProgress = FALSE;
  bs->RestoreTPL(context->SavedTpl);
}

VOID StopHotPlugPoll() {
  LifecycleState& life = gDriver.lifecycle;
  if (!life.HotPlugTimerArmed) return;
  if (life.HotPlugEventCreated) Bs()->CloseEvent(life.HotPlugEvent);
  PoolFree(life.HotPlugContext);
  life.HotPlugEvent = nullptr;
  life.HotPlugEventCreated = FALSE;
  life.HotPlugContext = nullptr;
  life.HotPlugTimerArmed = FALSE;
  life.HotPlugRetryPending = FALSE;
  life.HoldRebuildAfterChildStop = FALSE;
}
