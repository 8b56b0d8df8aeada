// The graphics modes a child display path offers: the native size of its
// outputs, the built-in sizes that fit inside it and the board's own modes.
#pragma once
#include "state/display_output.h"
#include "state/mode_request.h"  // kArrangementTiled
#include "uefi/uefi.h"

constexpr UINT32 kArrangementSingle = 1;
constexpr UINT32 kModeBitsPerPixel = 32;

struct ModeEntry {
  UINT32 Width;
  UINT32 Height;
  UINT32 BitsPerPixel;  // always 32
  UINT32 Arrangement;   // kArrangementSingle or kArrangementTiled
};
static_assert(sizeof(ModeEntry) == 16, "ModeEntry is a 16-byte record");

// An HDMI or DVI timing whose pixel clock no port PLL row holds runs as the
// built-in 640x480 (up to 148.5 MHz) or 1920x1080, on every variant; the
// scaler adapts the mode to it.
VOID FitTimingToHdmiPll(DisplayOutput* output);

// The size one output shows: its chosen timing's active size (an HDMI or DVI
// timing the port PLLs cannot produce replaced by a built-in one), less a
// panel's borders. EFI_DEVICE_ERROR for no output or a
// hidden tile.
EFI_STATUS NativeSize(DisplayOutput* output, UINT32* width, UINT32* height, UINT32* arrangement);

// The pair mask: the OR of the output bits of the pair's outputs (hidden
// tiles included), for matching board modes.
UINT16 PairMask(const OutputPair* pair);

// Builds the pair's mode list once per activation. EFI_DEVICE_ERROR without a
// table or memory; EFI_UNSUPPORTED when a native size is 0; otherwise the
// status of the last output's size computation.
EFI_STATUS BuildModeList(OutputPair* pair);

// Frees the pair's mode list.
VOID ReleaseModeList(OutputPair* pair);
