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

// Steps of Start, in the order it runs them.
enum StartStep : UINT32 {
  kStartNotRun = 0,
  kStartOpenPciIo = 1,
  kStartGetLocation = 2,
  kStartEnableDecoding = 3,
  kStartOpenDevicePath = 4,
  kStartDetectVariant = 5,
  kStartLocateAperture = 6,
  kStartRelaxedModeAndFirmwareReady = 7,
  kStartLoadConfigTable = 8,
  kStartDisplayCoreBringUp = 9,
  kStartDisplayUnavailable = 10,
  kStartConfigureDisplays = 11,
  kStartChildren = 12,
};

// Where the last Start ended: the last step it ran and that step's status.
struct StartProgress {
  UINT32 LastStep = kStartNotRun;
  EFI_STATUS Status = EFI_SUCCESS;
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
  // Set by the hot-plug poll while it rebuilds the children: the mode set
  // keeps the framebuffer and the GOP interface stays installed.
  BOOLEAN ReenumerationInProgress = FALSE;
  // Set by a tick that was cut short after it had cleared the hot-plug
  // latch: the next tick rebuilds the children even without a new event.
  BOOLEAN HotPlugRetryPending = FALSE;
  // Set by a Stop that took down every child handle: the firmware's
  // DisconnectController stops the children first and the controller next,
  // and a tick between the two would build children again and make the
  // controller's Stop fail. The next tick leaves the children alone (and
  // the hot-plug latch for the tick after it).
  BOOLEAN HoldRebuildAfterChildStop = FALSE;
  // Cleared only while the poll removes the last shown child, so that its
  // Graphics Output Protocol goes with it.
  BOOLEAN GopRemovalGuard = TRUE;
  // The hot-plug poll's periodic timer and its notification context.
  EFI_EVENT HotPlugEvent = nullptr;
  BOOLEAN HotPlugEventCreated = FALSE;
  BOOLEAN HotPlugTimerArmed = FALSE;
  struct HotPlugContext* HotPlugContext = nullptr;
  // The child that carries the Graphics Output Protocol (at most one), and
  // the controller's device path the last child handle was built on.
  struct DisplayChild* ActiveChild = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* ParentDevicePath = nullptr;
  // Driver name (64 wide characters) and version (32: the version in 0..15,
  // the driver string in 16..31, which stays empty).
  CHAR16 DriverNameBuffer[64] = {};
  CHAR16 DriverVersionBuffer[32] = {};
  // Name tables, pointed at the buffers above (and the controller-name
  // literal) by the entry point; each ends with a NULL entry.
  EFI_UNICODE_STRING_TABLE DriverNameTable[2] = {};
  EFI_UNICODE_STRING_TABLE DriverVersionTable[2] = {};
  EFI_UNICODE_STRING_TABLE ControllerNameTable[2] = {};
  StartProgress Start;
};
