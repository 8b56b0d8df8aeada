// Facts of a sink's CTA-861 extensions that the HDMI link needs (pure
// functions over the EDID bytes, bounded by their size).
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kHdmiLlcOui = 0x000C03;

// True when a CTA-861 extension carries the HDMI vendor-specific data block
// (IEEE OUI 00-0C-03): the sink is an HDMI sink. Without it the sink is a
// DVI sink, whatever else its extension says.
BOOLEAN CtaHasHdmiVsdb(const UINT8* edid, UINTN size);

// True when a video capability data block declares the RGB quantization
// range selectable (QS): only then may the AVI InfoFrame's Q field name it.
BOOLEAN CtaRgbRangeSelectable(const UINT8* edid, UINTN size);
