// Driver-wide state of the display engine core (PCI location, MmioBase, variant, graphics memory, core clock).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct CoreState {
};
