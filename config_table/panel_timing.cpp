#include "config_table/panel_timing.h"

namespace {

// Record layout: 32-bit pixel clock in kHz, ten 16-bit fields, flags byte.
constexpr UINTN kFieldsOffset = 4;
constexpr UINTN kFlagsOffset = 24;
constexpr UINT8 kFlagHorizontalPositive = 1u << 7;
constexpr UINT8 kFlagVerticalPositive = 1u << 6;

// Ranges of an EDID detailed timing descriptor.
constexpr UINT32 kDtdMaxPixelClockKHz = 655360;  // exclusive: 16 bits of 10 kHz
constexpr UINT32 kDtdMax12Bit = 4095;
constexpr UINT32 kDtdMax10Bit = 1023;
constexpr UINT32 kDtdMax6Bit = 63;

UINT32 Field16(const UINT8* record, UINTN index) {
  const UINT8* p = record + kFieldsOffset + 2 * index;
  return (UINT32)p[0] | ((UINT32)p[1] << 8);
}

}  // namespace

VOID ApplyPanelTiming(const UINT8 record[kPanelTimingRecordSize], DisplayTiming* timing) {
  if (record == nullptr || timing == nullptr) return;
  timing->PixelClockKHz =
      (UINT32)record[0] | ((UINT32)record[1] << 8) | ((UINT32)record[2] << 16) | ((UINT32)record[3] << 24);
  timing->HorizontalActive = Field16(record, 0);
  timing->HorizontalBlank = Field16(record, 1);
  timing->HorizontalSyncOffset = Field16(record, 2);
  timing->HorizontalSyncWidth = Field16(record, 3);
  timing->VerticalActive = Field16(record, 4);
  timing->VerticalBlank = Field16(record, 5);
  timing->VerticalSyncOffset = Field16(record, 6);
  timing->VerticalSyncWidth = Field16(record, 7);
  timing->HorizontalImageSizeMm = Field16(record, 8);
  timing->VerticalImageSizeMm = Field16(record, 9);
  const UINT8 flags = record[kFlagsOffset];
  timing->Interlaced = 0;
  timing->HorizontalSyncPolarity = (flags & kFlagHorizontalPositive) ? kSyncPolarityPositive : kSyncPolarityNegative;
  timing->VerticalSyncPolarity = (flags & kFlagVerticalPositive) ? kSyncPolarityPositive : kSyncPolarityNegative;

  const BOOLEAN fits = timing->PixelClockKHz < kDtdMaxPixelClockKHz && timing->HorizontalActive <= kDtdMax12Bit &&
                       timing->HorizontalBlank <= kDtdMax12Bit && timing->VerticalActive <= kDtdMax12Bit &&
                       timing->VerticalBlank <= kDtdMax12Bit && timing->HorizontalSyncOffset <= kDtdMax10Bit &&
                       timing->HorizontalSyncWidth <= kDtdMax10Bit && timing->VerticalSyncOffset <= kDtdMax6Bit &&
                       timing->VerticalSyncWidth <= kDtdMax6Bit && timing->HorizontalImageSizeMm <= kDtdMax12Bit &&
                       timing->VerticalImageSizeMm <= kDtdMax12Bit;
  timing->DescriptorFit = fits ? kDescriptorFits : kDescriptorDoesNotFit;
}
