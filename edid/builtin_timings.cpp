#include "edid/builtin_timings.h"

namespace {

struct BuiltinTiming {
  UINT32 Width, Height, RefreshHz;
  DisplayTiming Timing;  // clock and the eight size and sync fields
  UINT8 Flags;
};

constexpr DisplayTiming Row(UINT32 clock, UINT32 ha, UINT32 hb, UINT32 ho, UINT32 hw, UINT32 va, UINT32 vb, UINT32 vo,
                            UINT32 vw) {
  return DisplayTiming{clock, ha, hb, ho, hw, va, vb, vo, vw, 0, 0, 0, 0, 0, 0, 0};
}

constexpr BuiltinTiming kBuiltinTimings[] = {
    {640, 480, 60, Row(25180, 640, 144, 8, 96, 480, 29, 2, 2), 0x1E},
    {800, 600, 60, Row(40000, 800, 256, 40, 128, 600, 28, 1, 4), 0x1E},
    {1024, 768, 60, Row(65000, 1024, 320, 24, 136, 768, 38, 3, 6), 0x18},
    {1024, 768, 75, Row(78750, 1024, 288, 16, 96, 768, 32, 1, 3), 0x1E},
    {1280, 720, 60, Row(74250, 1280, 370, 110, 40, 720, 30, 5, 5), 0x1E},
    {1280, 1024, 60, Row(108000, 1280, 408, 48, 112, 1024, 42, 1, 3), 0x1E},
    {1280, 1024, 75, Row(135000, 1280, 408, 16, 144, 1024, 42, 1, 3), 0x1E},
    {1600, 1200, 60, Row(162000, 1600, 560, 64, 192, 1200, 50, 1, 3), 0x1E},
    {1920, 1080, 60, Row(148500, 1920, 280, 88, 44, 1080, 45, 4, 5), 0x1E},
    {1920, 1440, 60, Row(234000, 1920, 680, 128, 208, 1440, 60, 1, 3), 0x1C},
};

}  // namespace

const BuiltinSize kBuiltinSizes[kBuiltinSizeCount] = {
    {640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {1920, 1440},
};

EFI_STATUS LookupBuiltinTiming(UINT32 width, UINT32 height, UINT32 refreshHz, UINT8 dtd[kDetailedTimingSize]) {
  for (const BuiltinTiming& t : kBuiltinTimings) {
    if (t.Width != width || t.Height != height || t.RefreshHz != refreshHz) continue;
    if (dtd != nullptr) EncodeDetailedTiming(&t.Timing, t.Flags, dtd);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
