// The highest pixel clock an output can carry: the display core clock's
// bound and the bound of the output's link.
#pragma once
#include "outputs/display_output.h"
#include "uefi/uefi.h"

// kHz. The smaller of twice the boot core clock and the link limit:
// - DVI: 165,000;
// - HDMI: the limit of the configured rate code (by table version);
// - DisplayPort: the sink's link rate × lanes × 8 / (bits per pixel × 10),
//   24 bits per pixel while the port's depth is not chosen yet;
// - MIPI DSI: 10,000,000 (or 20,000,000 with a second data link) / bits per
//   pixel, 24 bits per pixel when none is configured;
// - eDP: the core clock bound alone, until the panel's link capabilities are
//   probed.
UINT32 MaxPixelClock(DisplayOutput* output);

// The configured TMDS clock limit of an HDMI rate code, 0 outside the table.
UINT32 HdmiConfiguredTmdsLimit(UINT8 rateCode, UINT16 tableVersion);
