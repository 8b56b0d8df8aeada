// The outputs the board's configuration table describes: up to three per
// child-device entry (one connector may carry DP, HDMI and DVI), in entry
// order, each with its kind record filled from the table.
#pragma once
#include "uefi/uefi.h"

constexpr UINTN kMaxOutputsPerEntry = 3;

// Rebuilds ConfiguredOutputList from the loaded table. Without a table the
// list stays empty; when an output cannot be allocated, building stops and
// the outputs made so far stay. ConfiguredOutputsShort says whether any
// allocation was refused meanwhile.
VOID BuildConfiguredOutputs();
