// Driver-wide state of the display configuration table (ROM images, verification, block index).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct ConfigTableState {
};
