// Driver-wide state of the mode programming (active-output slots).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct ModesetState {
};
