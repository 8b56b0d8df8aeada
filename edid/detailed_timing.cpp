#include "edid/detailed_timing.h"

#include "common/efi_lib.h"
#include "state/display_output.h"
#include "state/kind_records.h"

UINT32 DtdPixelClock10KHz(const UINT8* dtd) { return (UINT32)dtd[0] | ((UINT32)dtd[1] << 8); }
UINT32 DtdHorizontalActive(const UINT8* dtd) { return (UINT32)dtd[2] + ((UINT32)(dtd[4] >> 4) << 8); }
UINT32 DtdVerticalActive(const UINT8* dtd) { return (UINT32)dtd[5] + ((UINT32)(dtd[7] >> 4) << 8); }

SegmentLayout SegmentLayoutOf(const DisplayOutput* output) {
  SegmentLayout s = {1, 0, FALSE};
  const PanelRecord* panel = PanelRecordOf(output);
  if (panel != nullptr && output->OutputKind == kOutputKindEdp && panel->SegmentedPanel != 0 &&
      panel->SegmentCount != 0) {
    s.Count = panel->SegmentCount;
    s.Overlap = panel->SegmentOverlap;
    s.Segmented = TRUE;
  }
  return s;
}

VOID DecodeDetailedTiming(const UINT8 dtd[kDetailedTimingSize], SegmentLayout segments, DisplayTiming* timing) {
  const UINT32 s = segments.Count;
  timing->PixelClockKHz = DtdPixelClock10KHz(dtd) * 10 * s;
  const UINT32 active = DtdHorizontalActive(dtd);
  // A segment no wider than the overlap leaves no columns (rather than a
  // wrapped-around width).
  const UINT32 columns = active > segments.Overlap ? active - segments.Overlap : 0;
  timing->HorizontalActive = segments.Segmented ? s * columns : active;
  timing->HorizontalBlank = ((UINT32)dtd[3] + ((UINT32)(dtd[4] & 0x0F) << 8)) * s;
  timing->HorizontalSyncOffset = ((UINT32)dtd[8] + ((UINT32)(dtd[11] >> 6) << 8)) * s;
  timing->HorizontalSyncWidth = ((UINT32)dtd[9] + ((UINT32)((dtd[11] >> 4) & 3) << 8)) * s;
  timing->VerticalActive = DtdVerticalActive(dtd);
  timing->VerticalBlank = (UINT32)dtd[6] + ((UINT32)(dtd[7] & 0x0F) << 8);
  timing->VerticalSyncOffset = (UINT32)(dtd[10] >> 4) + ((UINT32)((dtd[11] >> 2) & 3) << 4);
  timing->VerticalSyncWidth = (UINT32)(dtd[10] & 0x0F) + ((UINT32)(dtd[11] & 3) << 4);
  const UINT8 flags = dtd[17];
  timing->Interlaced = flags & kDtdFlagInterlaced;
  timing->HorizontalSyncPolarity = kSyncPolarityNotGiven;
  timing->VerticalSyncPolarity = kSyncPolarityNotGiven;
  if ((flags & kDtdFlagDigitalSeparate) == kDtdFlagDigitalSeparate) {
    timing->HorizontalSyncPolarity =
        (flags & kDtdFlagHorizontalPositive) ? kSyncPolarityPositive : kSyncPolarityNegative;
    timing->VerticalSyncPolarity = (flags & kDtdFlagVerticalPositive) ? kSyncPolarityPositive : kSyncPolarityNegative;
  }
}

VOID ApplyDescriptor(const UINT8 dtd[kDetailedTimingSize], DisplayOutput* output) {
  if (dtd == nullptr || output == nullptr) return;
  DecodeDetailedTiming(dtd, SegmentLayoutOf(output), &output->Timing);
}

VOID EncodeDetailedTiming(const DisplayTiming* t, UINT8 flags, UINT8 dtd[kDetailedTimingSize]) {
  MemSet(dtd, kDetailedTimingSize, 0);
  const UINT32 clock = t->PixelClockKHz / 10;
  dtd[0] = (UINT8)clock;
  dtd[1] = (UINT8)(clock >> 8);
  dtd[2] = (UINT8)t->HorizontalActive;
  dtd[3] = (UINT8)t->HorizontalBlank;
  dtd[4] = (UINT8)((((t->HorizontalActive >> 8) & 0x0F) << 4) | ((t->HorizontalBlank >> 8) & 0x0F));
  dtd[5] = (UINT8)t->VerticalActive;
  dtd[6] = (UINT8)t->VerticalBlank;
  dtd[7] = (UINT8)((((t->VerticalActive >> 8) & 0x0F) << 4) | ((t->VerticalBlank >> 8) & 0x0F));
  dtd[8] = (UINT8)t->HorizontalSyncOffset;
  dtd[9] = (UINT8)t->HorizontalSyncWidth;
  dtd[10] = (UINT8)(((t->VerticalSyncOffset & 0x0F) << 4) | (t->VerticalSyncWidth & 0x0F));
  dtd[11] = (UINT8)((((t->HorizontalSyncOffset >> 8) & 3) << 6) | (((t->HorizontalSyncWidth >> 8) & 3) << 4) |
                    (((t->VerticalSyncOffset >> 4) & 3) << 2) | ((t->VerticalSyncWidth >> 4) & 3));
  dtd[12] = (UINT8)t->HorizontalImageSizeMm;
  dtd[13] = (UINT8)t->VerticalImageSizeMm;
  dtd[14] = (UINT8)((((t->HorizontalImageSizeMm >> 8) & 0x0F) << 4) | ((t->VerticalImageSizeMm >> 8) & 0x0F));
  dtd[17] = flags;
}
