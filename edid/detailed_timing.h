// The 18-byte detailed timing descriptor of an EDID base block: decoding into
// a DisplayTiming (with the segment scaling of a segmented panel) and
// encoding a DisplayTiming back into one.
#pragma once
#include "state/display_timing.h"
#include "uefi/uefi.h"

struct DisplayOutput;

constexpr UINTN kDetailedTimingSize = 18;
// Descriptor slots of the base block.
constexpr UINTN kEdidDescriptorOffsets[4] = {54, 72, 90, 108};

// Flags byte 17: interlaced, digital separate sync with its two polarities.
constexpr UINT8 kDtdFlagInterlaced = 0x80;
constexpr UINT8 kDtdFlagDigitalSeparate = 0x18;
constexpr UINT8 kDtdFlagVerticalPositive = 0x04;
constexpr UINT8 kDtdFlagHorizontalPositive = 0x02;

// The four aspect ratio codes a timing may carry (5:4, 4:3, 16:10, 16:9).
inline BOOLEAN IsKnownAspectCode(UINT32 code) {
  return (code == kAspect5x4 || code == kAspect4x3 || code == kAspect16x10 || code == kAspect16x9) ? TRUE : FALSE;
}

// Raw fields of a descriptor, as the E-EDID packing stores them.
UINT32 DtdPixelClock10KHz(const UINT8* dtd);
UINT32 DtdHorizontalActive(const UINT8* dtd);
UINT32 DtdVerticalActive(const UINT8* dtd);

// Segments of an output: a segmented eDP panel reports one segment of
// `Count` with `Overlap` shared columns; every other output is one segment
// without overlap.
struct SegmentLayout {
  UINT32 Count;
  UINT32 Overlap;
  BOOLEAN Segmented;
};
SegmentLayout SegmentLayoutOf(const DisplayOutput* output);

// Fills the clock, sizes, sync, interlace and polarities of `timing` from a
// descriptor, the horizontal values widened to the whole panel for a
// segmented one. Image size, descriptor fit and aspect code are untouched.
VOID DecodeDetailedTiming(const UINT8 dtd[kDetailedTimingSize], SegmentLayout segments, DisplayTiming* timing);

// The same into the output's DisplayTiming.
VOID ApplyDescriptor(const UINT8 dtd[kDetailedTimingSize], DisplayOutput* output);

// Packs `timing` (clock / 10, 12-bit active and blank, 10-bit horizontal and
// 6-bit vertical sync fields, 12-bit image sizes, no borders) with `flags` in
// byte 17. Bits above a field's width are dropped.
VOID EncodeDetailedTiming(const DisplayTiming* timing, UINT8 flags, UINT8 dtd[kDetailedTimingSize]);
