// The board's timing of a panel or external output (a 28-byte timing-block
// record) as the output's DisplayTiming.
#pragma once
#include "state/display_timing.h"
#include "uefi/uefi.h"

constexpr UINTN kPanelTimingRecordSize = 28;

// Fills `timing` from the record: the pixel clock and the ten size fields in
// record order, progressive, the two sync polarities from the flags byte
// (bit 7 horizontal, bit 6 vertical: set positive, clear negative), and
// whether every field fits an EDID detailed timing descriptor. The aspect
// ratio code is left as it was.
VOID ApplyPanelTiming(const UINT8 record[kPanelTimingRecordSize], DisplayTiming* timing);
