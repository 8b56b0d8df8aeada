// The one timing an output runs, chosen from its EDID or DisplayID: the
// DisplayID timing, the EDID's detailed descriptors, or the built-in timing
// of an established or standard timing.
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

// Largest active size the display engine runs.
constexpr UINT32 kMaxActiveWidth = 5120;
constexpr UINT32 kMaxActiveHeight = 4320;

// Where the chosen timing came from.
enum class TimingSource : UINT8 {
  None,                 // nothing chosen
  DisplayId,            // a DisplayID detailed timing
  DisplayIdFallback,    // built-in timing of a DisplayID VESA timing (or 1024x768)
  Descriptor,           // EDID detailed descriptor `DescriptorIndex`
  EstablishedStandard,  // built-in timing of an established or standard timing (or 1024x768)
};

struct TimingChoice {
  TimingSource Source;
  UINT32 DescriptorIndex;  // 0..3 for TimingSource::Descriptor
  UINT32 MaxPixelClockKHz;  // the limit the choice was made against
};

// (width × 100 / height) − 99, the aspect ratio code of a size; 0 for a
// zero height.
UINT32 AspectCodeOf(UINT32 width, UINT32 height);

// Fills the output's DisplayTiming (and its aspect code) from its display
// identification data. EFI_DEVICE_ERROR without data; EFI_NOT_FOUND when
// nothing usable was offered. `choice` (optional) tells where it came from.
EFI_STATUS ChooseTiming(DisplayOutput* output, TimingChoice* choice = nullptr);
