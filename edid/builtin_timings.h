// The driver's own timings, for displays that offer nothing usable and for
// outputs without display identification data, and the sizes every mode list
// may offer.
#pragma once
#include "edid/detailed_timing.h"
#include "uefi/uefi.h"

struct BuiltinSize {
  UINT32 Width;
  UINT32 Height;
};

// Built-in mode sizes in the order a mode list offers them.
constexpr UINTN kBuiltinSizeCount = 8;
extern const BuiltinSize kBuiltinSizes[kBuiltinSizeCount];

// The descriptor of (width, height, refresh Hz), compared exactly;
// EFI_NOT_FOUND for a key the table does not hold.
EFI_STATUS LookupBuiltinTiming(UINT32 width, UINT32 height, UINT32 refreshHz, UINT8 dtd[kDetailedTimingSize]);
