// State of the display core clock and the firmware mailbox.
#pragma once
#include "uefi/uefi.h"

struct CoreClockState {
};
