// Lifetime of DisplayOutput records: deep copies, release, and the detected
// output lookup by output bit.
#pragma once
#include "outputs/display_output.h"
#include "uefi/uefi.h"

// A new copy of `output` with its own EDID, kind record and (valid) tile
// identity; NULL when the record itself cannot be allocated. A buffer that is
// absent, invalid or cannot be allocated leaves the copy without it. Buffers
// the kind record points to (a DSI panel's) stay shared with the source.
DisplayOutput* CopyOutput(const DisplayOutput* output);

// Frees the EDID, the kind record, the tile identity and the output. NULL is
// accepted. The output must not be on a list.
VOID ReleaseOutput(DisplayOutput* output);

// Empties ConfiguredOutputList, freeing each output with the DSI buffers its
// panel record owns.
VOID ReleaseConfiguredOutputs();

// Empties DetectedOutputList (copies: their DSI buffers belong to the
// configured outputs).
VOID ReleaseDetectedOutputs();

// EFI_SUCCESS and a copy of the first detected output whose bit (from its ACPI
// display type and display index, hidden tiles included) equals `bit`.
// EFI_NOT_FOUND with *copy NULL when none does; EFI_OUT_OF_RESOURCES when the
// copy cannot be made.
EFI_STATUS FindDetectedOutputByBit(UINT16 bit, DisplayOutput** copy);
