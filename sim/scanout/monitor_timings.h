// The timings a monitor offers in its EDID, as a monitor's scaler reads them
// (VESA E-EDID detailed timing descriptors of the base block and of CTA-861
// extensions), and whether a signal matches one of them. A continuous-frequency
// monitor also locks to any timing inside the range limits its EDID declares.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/sinks/video_timing.h"

namespace sim {

// Monitors lock to a pixel clock within this fraction of the offered one.
constexpr double kPixelClockTolerance = 0.005;

// Detailed timings of every 128-byte block the bytes hold (bounded by them).
std::vector<VideoTiming> offeredTimings(std::span<const uint8_t> edid);

// Same active, blanking and sync placement, same scan, and a pixel clock
// within the tolerance (polarity is not compared: monitors detect it).
bool timingMatches(const VideoTiming& offered, const VideoTiming& seen, double seenPixelKHz);

// A continuous-frequency monitor (base block byte 24 bit 0) with a display range
// limits descriptor (tag 0xFD) locks to any progressive signal whose vertical
// and horizontal rates and pixel clock lie inside those limits.
bool withinRangeLimits(std::span<const uint8_t> edid, const VideoTiming& seen, double seenPixelKHz);

// The rates of a signal: frame (or field) rate in Hz and line rate in kHz.
double verticalRateHz(const VideoTiming& t, double pixelKHz);
double horizontalRateKHz(const VideoTiming& t, double pixelKHz);

}  // namespace sim
