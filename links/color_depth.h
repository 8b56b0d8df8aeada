// The colour depth an output runs at (bits per pixel and depth code) and, for
// DisplayPort and eDP, the step-down of that depth until the stream fits the
// link. Pure decisions: no register is touched.
#pragma once
#include "uefi/uefi.h"

struct DisplayOutput;

// Depth codes and the field values each register uses for them.
constexpr UINT32 kDepthCode6 = 1;
constexpr UINT32 kDepthCode8 = 2;
constexpr UINT32 kDepthCode10 = 4;
constexpr UINT32 kDepthCode12 = 8;

// The compressed rate of a compressed eDP or DSI stream, else 0, 18 or 24
// from the EDID, DisplayID, panel record or output kind.
UINT32 ChooseBitsPerPixel(const DisplayOutput* output);

// The component code of a compressed stream, else 1 (18 bpp), 2 (24),
// 4 (30), 8 (36), or 0 for any other depth.
UINT32 ColorDepthCode(const DisplayOutput* output);

// Steps *bitsPerPixel (and *depthCode) down through 36, 30, 24, 18, starting at
// the given value, until lanes x symbolClockKHz x 8 / bpp covers the pixel
// clock. EFI_UNSUPPORTED when 18 does not fit or the start is not one of the
// four; the last candidate tried stays written.
EFI_STATUS FitLinkBandwidth(const DisplayOutput* output, UINT32 laneCount, UINT32 symbolClockKHz,
                            UINT32* bitsPerPixel, UINT32* depthCode);

// Field values of a depth code in pipe misc, the main stream attribute and
// the transcoder function control (0 for an unknown code).
UINT32 PipeMiscDepthField(UINT32 depthCode);
UINT32 StreamAttributeDepthField(UINT32 depthCode);
UINT32 PortFunctionDepthField(UINT32 depthCode);
