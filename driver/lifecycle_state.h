// Driver-wide state of the driver lifecycle (entry, binding, children, names, hot-plug timer).
// Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

struct LifecycleState {
};
