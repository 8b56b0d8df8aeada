// The luminance range a display announces in the HDR static metadata data
// block of a CTA-861 extension (revision 3 or later) of its EDID. A pure
// decoder over the EDID bytes.
#pragma once
#include "uefi/uefi.h"

constexpr UINT8 kCtaExtendedTagCode = 7;
constexpr UINT8 kCtaHdrStaticMetadataTag = 6;
constexpr UINT32 kCtaDataBlocksStart = 4;
constexpr UINT32 kCtaDataBlocksLimit = 123;  // the walk stops at this block offset
constexpr UINT32 kHdrStaticMetadataMinPayload = 6;
constexpr UINT32 kEdidMaxExtensionsWalked = 128;
constexpr UINT32 kLuminanceCodeCount = 256;
// min = A × min-CV² / (255² × 100): the minimum luminance code scales the
// frame-average maximum A by (CV / 255)² / 100.
constexpr UINT32 kMinLuminanceDivisor = 6502500;

struct HdrLuminance {
  BOOLEAN Found;
  UINT32 MaxNits;           // from the maximum luminance code
  UINT32 FrameAverageNits;  // from the frame-average maximum code
  UINT32 MinNits;
};

// Nits of code value `code`: 50 × 2^(code / 32), rounded.
UINT32 LuminanceOfCode(UINT8 code);

// Finds the last HDR static metadata block in the CTA extensions of `edid`
// (`size` bytes) and decodes it when its payload has at least six bytes
// inside its extension. Found is FALSE without
// one, or when the data does not begin with an EDID header or has no
// extension.
VOID EdidHdrLuminance(const UINT8* edid, UINT32 size, HdrLuminance* result);
