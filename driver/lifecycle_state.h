// Driver-wide state of the driver lifecycle: the image, its binding, the
// controller it claimed and the flags Start sets.
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct PciLocation {
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
};

struct LifecycleState {
  EFI_HANDLE ImageHandle = nullptr;
  // Carries the driver binding; equals the image handle. The agent of every
  // OpenProtocol and CloseProtocol the driver makes.
  EFI_HANDLE DriverBindingHandle = nullptr;
  // The last controller Supported accepted; the option ROM search reads it.
  EFI_HANDLE SupportedController = nullptr;
  PciLocation Location;
  BOOLEAN ControllerAlreadyStarted = FALSE;
  BOOLEAN RelaxedHardwareMode = FALSE;
  BOOLEAN DisplayUnavailable = FALSE;
  // Driver name (64 wide characters) and version (32: the version in 0..15,
  // the driver string in 16..31, which stays empty).
  CHAR16 DriverNameBuffer[64] = {};
  CHAR16 DriverVersionBuffer[32] = {};
};
