// Port records filled from the board's configuration table.
#pragma once
#include "state/port_record.h"
#include "uefi/uefi.h"

struct DisplayOutput;

// Allocates the output's zeroed PortRecord and fills it from child entry
// `entryIndex` (0..9) and the feature block, then the output's timing from
// the timing block. Without a loaded table nothing happens. An allocation
// failure leaves the output without a kind record (EFI_OUT_OF_RESOURCES).
EFI_STATUS FillPortRecord(DisplayOutput* output, UINTN entryIndex);
