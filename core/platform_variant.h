// Which member of the controller family this is; it selects register and
// table variants throughout the driver.
#pragma once
#include "uefi/uefi.h"

// Reads the device ID from configuration space and searches all seven
// build-time variant lists in order (a later match overrides an earlier one),
// setting PlatformVariant. EFI_DEVICE_ERROR when no list holds the ID.
EFI_STATUS DetectPlatformVariant();
