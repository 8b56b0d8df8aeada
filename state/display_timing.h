// The timing one output runs: the values a transcoder needs, plus what the
// EDID protocols and the mode list need to describe it.
#pragma once
#include "uefi/uefi.h"

// Sync polarity codes.
constexpr UINT32 kSyncPolarityNotGiven = 0;
constexpr UINT32 kSyncPolarityNegative = 1;
constexpr UINT32 kSyncPolarityPositive = 2;

constexpr UINT8 kTimingInterlaced = 0x80;

// Whether every field fits an EDID detailed timing descriptor.
constexpr UINT32 kDescriptorFits = 1;
constexpr UINT32 kDescriptorDoesNotFit = 2;

// Aspect ratio codes: (width * 100 / height) - 99.
constexpr UINT32 kAspect5x4 = 26;
constexpr UINT32 kAspect4x3 = 34;
constexpr UINT32 kAspect16x10 = 61;
constexpr UINT32 kAspect16x9 = 78;

struct DisplayTiming {
  UINT32 PixelClockKHz;
  UINT32 HorizontalActive;
  UINT32 HorizontalBlank;       // total - active
  UINT32 HorizontalSyncOffset;  // from the end of active to the sync start
  UINT32 HorizontalSyncWidth;
  UINT32 VerticalActive;  // lines of one field when interlaced
  UINT32 VerticalBlank;
  UINT32 VerticalSyncOffset;
  UINT32 VerticalSyncWidth;
  UINT32 HorizontalImageSizeMm;
  UINT32 VerticalImageSizeMm;
  UINT8 Interlaced;  // kTimingInterlaced or 0
  UINT32 HorizontalSyncPolarity;
  UINT32 VerticalSyncPolarity;
  UINT32 DescriptorFit;  // set only for board panel timings
  UINT32 AspectRatioCode;
};
