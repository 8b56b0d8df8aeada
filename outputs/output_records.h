// Lifetime of DisplayOutput records: deep copies, release, and the detected
// output lookup by output bit.
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

// A new copy of `output` with its own EDID, kind record (with a panel's DSI
// buffers) and (valid) tile identity, and for a tile master its own copy of
// the partner; NULL when the record or any of those buffers cannot be
// allocated. A buffer that is absent or invalid leaves the copy without it.
DisplayOutput* CopyOutput(const DisplayOutput* output);

// Frees the EDID, the kind record with its DSI buffers, the tile identity, an
// owned tile partner and the output; an output referring to it as its
// partner forgets it. NULL is accepted. The output must not be on a list.
VOID ReleaseOutput(DisplayOutput* output);

// Empties ConfiguredOutputList, releasing each output.
VOID ReleaseConfiguredOutputs();

// Empties DetectedOutputList, releasing each output.
VOID ReleaseDetectedOutputs();

// EFI_SUCCESS and a copy of the first detected output whose bit (from its ACPI
// display type and display index, hidden tiles included) equals `bit`.
// EFI_NOT_FOUND with *copy NULL when none does; EFI_OUT_OF_RESOURCES when the
// copy cannot be made.
EFI_STATUS FindDetectedOutputByBit(UINT16 bit, DisplayOutput** copy);

// OR of the output bits of the detected outputs.
UINT16 DetectedMask();
