// The driver image's entry point and Unload handler.
#pragma once
#include "uefi/uefi.h"

// Records the firmware tables, builds the driver's name and version, hooks
// Unload into the loaded image and installs the four image-level protocols.
EFI_STATUS EFIAPI DisplayDriverEntryPoint(IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE* SystemTable);

// Disconnects the driver from every handle and removes the image-level protocols.
EFI_STATUS EFIAPI DisplayDriverUnload(IN EFI_HANDLE ImageHandle);
