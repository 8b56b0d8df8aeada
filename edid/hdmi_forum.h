// The HDMI Forum vendor-specific data block of a sink's CTA-861 extension:
// the capabilities the HDMI code needs (SCDC, scrambling, fixed-rate link).
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

constexpr UINT32 kHdmiForumOui = 0xC45DD8;

// HfVsdbFlags bits.
constexpr UINT8 kHfScramblingBelow340 = 1u << 0;
constexpr UINT8 kHfScdcPresent = 1u << 1;
constexpr UINT8 kHfReadRequestCapable = 1u << 2;
// HfVsdbFrl: bit 0 capable, bits 4..1 the maximum rate.
constexpr UINT8 kHfFrlCapable = 1u << 0;
constexpr UINT8 kHfFrlRateShift = 1;

// Fills the HDMI Forum members of the output's PortRecord from the first
// CTA-861 (revision 3) extension of its EDID; they are cleared first (the
// fixed-rate link member is kept unless the block gives it). Outputs without
// a PortRecord are left alone.
VOID ExtractHdmiForumCapabilities(DisplayOutput* output);
