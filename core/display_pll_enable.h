// Enable registers of the five display PLLs (selector 1..5): bit 31 requests
// the PLL, bit 30 reports lock.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kDisplayPllEnableRegisters[5] = {0x46010, 0x46014, 0x46018, 0x4601C, 0x46030};
constexpr UINT32 kDisplayPllEnableRequest = 1u << 31;
constexpr UINT32 kDisplayPllEnableLocked = 1u << 30;
constexpr UINT32 kDisplayPllSelectorCount = 5;

// Whether the PLL of a selector 1..5 is requested on; FALSE for any other
// selector.
BOOLEAN DisplayPllEnabled(UINT32 selector);
