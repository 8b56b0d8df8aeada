// Whether a handle is a child this driver created on the controller.
#pragma once
#include "uefi/uefi.h"

// EFI_SUCCESS when the controller's PCI I/O has an open entry BY_CHILD_CONTROLLER
// whose controller is `child`; EFI_UNSUPPORTED otherwise.
EFI_STATUS IsChildOfController(EFI_HANDLE controller, EFI_HANDLE child);
