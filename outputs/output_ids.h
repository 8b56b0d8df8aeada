// The identifiers that name an output: its output bit (the mask bit used by
// the display combinations and the detected mask) and its display index.
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

// Output bit of (ACPI display type, display index), or 0 when the index has
// no bit.
UINT16 OutputBitOf(UINT64 acpiDisplayType, UINT64 displayIndex);

// Display index of an external output from its child entry's output bit
// (0 for a value that is not one of the eight external bits).
UINT64 ExternalDisplayIndexFromBit(UINT16 outputBit);

// Display index of a panel from its child entry's output bit.
UINT64 PanelDisplayIndexFromBit(UINT16 outputBit);

// The output's bit; 0 for a hidden tile or an index without a bit.
UINT16 OutputBit(const DisplayOutput* output);
