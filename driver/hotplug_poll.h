// The once-per-second hot-plug poll: a periodic timer whose tick, when a
// hot-plug event was latched, rebuilds the child handles from a fresh
// detection, keeping the Graphics Output Protocol on its handle when the
// previous resolution can be shown again.
#pragma once
#include "common/efi_lib.h"
#include "uefi/uefi.h"

constexpr UINT64 kHotPlugContextSignature = RecordSignature("DGHP");
constexpr UINT64 kHotPlugPeriod100ns = 10000000;  // one second
constexpr UINT32 kHotPlugIdle = 1;
constexpr UINT32 kHotPlugBusy = 2;

// The timer's notification context.
struct HotPlugContext {
  UINT64 Signature;  // kHotPlugContextSignature
  EFI_HANDLE Controller;
  EFI_TPL TickTpl;
  EFI_TPL SavedTpl;
  UINT32 State;  // kHotPlugIdle or kHotPlugBusy
};

// Creates and arms the periodic timer for the controller. On any failure no
// event and no context remain.
EFI_STATUS StartHotPlugPoll(EFI_HANDLE controller);

// The timer's notification function.
VOID EFIAPI HotPlugTick(IN EFI_EVENT Event, IN VOID* Context);

// Closes the timer and frees its context when armed; first thing the
// controller's Stop does.
VOID StopHotPlugPoll();
