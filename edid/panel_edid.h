// EDIDs of built-in panels: a panel without a readable EDID gets one built
// from its configured timing, and the EDID copy of a segmented panel is
// widened from one segment to the whole panel.
#pragma once
#include "config_table/panel_records.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

constexpr UINT32 kSynthesizedEdidSize = 128;
constexpr UINT32 kSynthesizedEdidWithDisplayIdSize = 256;
constexpr UINT32 kDescriptorWidthLimit = 4095;  // 12-bit active field

// Replaces the output's EDID by one built from its DisplayTiming: one block
// with the timing as a detailed descriptor when every field fits one, else
// two blocks whose DisplayID extension carries it as a type VII timing.
// EFI_OUT_OF_RESOURCES leaves the output without EDID.
EFI_STATUS SynthesizePanelEdid(DisplayOutput* output);

// Rewrites the base block of an EDID copy (`size` bytes) for a panel of
// SegmentCount segments overlapping by SegmentOverlap: every detailed timing
// covers the whole panel, the image width grows, the checksum follows. When
// one descriptor would exceed the 12-bit width field the copy is left as it
// was.
VOID CompleteSegmentedEdid(const PanelRecord* panel, UINT8* edid, UINT32 size);
