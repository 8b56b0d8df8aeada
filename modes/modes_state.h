// Driver-wide state of the modes and graphics output (I2C, EDID, mode lists, GOP).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct ModesState {
};
