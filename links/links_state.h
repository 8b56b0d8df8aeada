// Driver-wide state of the links and panels (AUX, training, panel power).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct LinksState {
};
