// What an HDMI sink makes of the stream by its EDID, by CTA-861 and HDMI:
//   - a sink is an HDMI sink when a CTA-861 extension carries the HDMI
//     vendor-specific data block (IEEE OUI 00-0C-03); a DVI sink decodes no
//     HDMI data islands, so HDMI mode shows it nothing;
//   - the RGB quantization range the sink applies: with QS (the video
//     capability data block's "RGB quantization range selectable") the AVI
//     InfoFrame's Q field names it (1 limited, 2 full); without QS, or with
//     Q = 0 or 3, the format decides: every CE format (a VIC other than 1)
//     is limited range, an IT format (VIC 0) and 640x480 (VIC 1) are full.
#pragma once
#include <cstdint>
#include <span>

namespace sim {

bool edidHasHdmiVsdb(std::span<const uint8_t> edid);
bool edidRgbRangeSelectable(std::span<const uint8_t> edid);

enum class RgbRange { Full, Limited };
RgbRange sinkRgbRange(bool selectable, unsigned quantization, unsigned vic);
const char* rgbRangeName(RgbRange range);

}  // namespace sim
