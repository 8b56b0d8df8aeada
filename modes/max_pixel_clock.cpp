/*
 * Bounds an output's pixel clock in kHz by the display core and by the output's link.
 * MaxPixelClock turns the boot core clock into the first bound and hands it to LinkLimit, which
 * works out the second by output kind. A missing kind record, an unknown rate code or an unknown
 * kind gives a link bound of 0, and since the smaller bound wins, the result is then 0 as well.
 */
#include "modes/max_pixel_clock.h"

#include "include/driver_state.h"
#include "modes/kind_records.h"

namespace {

constexpr UINT32 kDviMaxPixelClockKHz = 165000;
constexpr UINT16 kTableVersionHdmiRates = 249;
constexpr UINT32 kHdmiLimitsOld[] = {594000, 297000, 165000};
constexpr UINT32 kHdmiLimitsNew[] = {600000, 297000, 165000, 594000, 340000, 300000};
constexpr UINT8 kLaneCountMask = 0x1F;
constexpr UINTN kDsiLinkByte = 6;
constexpr UINT8 kDsiSecondLinkMask = 0x03;
constexpr UINT32 kDsiDefaultBitsPerPixel = 24;
constexpr UINT32 kDpDefaultBitsPerPixel = 24;

// DisplayPort link-rate code → link rate (kHz); 0 for an unknown code.
UINT32 LinkRateKHz(UINT8 code) {
  switch (code) {
    case 6: return 1620000;
    case 10: return 2700000;
    case 20: return 5400000;
    case 30: return 8100000;
    default: return 0;
  }
}

UINT32 LinkLimit(DisplayOutput* output, UINT32 coreLimit) {
  switch (output->OutputKind) {
    case kOutputKindDvi: return kDviMaxPixelClockKHz;
    case kOutputKindHdmi: {
      const PortRecord* port = PortRecordOf(output);
      return port == nullptr ? 0 : HdmiConfiguredTmdsLimit(port->HdmiRateCode, gDriver.config.TableVersion);
    }
    case kOutputKindDp: {
      const PortRecord* port = PortRecordOf(output);
      if (port == nullptr) return 0;
      // The sink probe's depth choice is not made yet: 24 bits per pixel
      // stand in for it until it is.
      const UINT32 bpp = port->FixedBitsPerPixel != 0 ? port->FixedBitsPerPixel : kDpDefaultBitsPerPixel;
      // Multiplying first keeps precision and stays within 32 bits: 31 lanes at the top rate make
      // 2,008,800,000. Code 20 with four lanes at 24 bits gives 5,400,000 * 4 * 8 / 240 = 720,000
      // kHz.
      return LinkRateKHz(port->LinkRate) * (port->SinkLaneCaps & kLaneCountMask) * 8 / (bpp * 10);
    }
    case kOutputKindDsi: {
      PanelRecord* panel = PanelRecordOf(output);
      if (panel == nullptr) return 0;
      // The default is stored in the panel record itself, so later readers see 24 too, and the
      // division below never meets 0.
      if (panel->BitsPerPixel == 0) panel->BitsPerPixel = kDsiDefaultBitsPerPixel;
      const BOOLEAN twoLinks = panel->DsiConfig != nullptr && (panel->DsiConfig[kDsiLinkByte] & kDsiSecondLinkMask) != 0;
      return (twoLinks ? 20000000u : 10000000u) / panel->BitsPerPixel;
    }
    case kOutputKindEdp: return coreLimit;
    default: return 0;
  }
}

}  // namespace

// The version decides what a code means: code 3 gives 0 below version 249 and 594,000 from 249 on.
UINT32 HdmiConfiguredTmdsLimit(UINT8 rateCode, UINT16 tableVersion) {
  if (tableVersion < kTableVersionHdmiRates)
    return rateCode < sizeof(kHdmiLimitsOld) / sizeof(kHdmiLimitsOld[0]) ? kHdmiLimitsOld[rateCode] : 0;
  return rateCode < sizeof(kHdmiLimitsNew) / sizeof(kHdmiLimitsNew[0]) ? kHdmiLimitsNew[rateCode] : 0;
}

UINT32 MaxPixelClock(DisplayOutput* output) {
  if (output == nullptr) return 0;
  const UINT32 coreLimit = gDriver.core.Clock.BootCoreClockMHz * 2000;
  const UINT32 link = LinkLimit(output, coreLimit);
  return link < coreLimit ? link : coreLimit;
}
