// Driver-wide state of the modes and graphics output (I2C, EDID, mode lists, GOP).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

// The one mode record of the Graphics Output Protocol: created by the first
// mode set, shared by every GOP instance, freed by the controller's Stop.
struct ModesState {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* GopMode = nullptr;
};
