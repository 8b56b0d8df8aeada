// The display reference clock and the frequency keys of core clock codes.
#pragma once
#include "uefi/uefi.h"

// Reference from the strap in kHz; 0 when unsupported (variant 1 needs 38.4).
UINT32 DisplayRefClockKHz();
// Frequency key of a code at the current reference (core clock table first,
// then the waveform table); 0 when unknown.
UINT32 CoreClockFrequencyLookup(UINT32 code);
