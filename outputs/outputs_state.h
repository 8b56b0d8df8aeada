// Driver-wide state of the output topology (configured and detected outputs, pairs).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct OutputsState {
};
