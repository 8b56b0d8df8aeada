// The timings a monitor offers in its EDID, as a monitor's scaler reads them
// (VESA E-EDID detailed timing descriptors of the base block and of CTA-861
// extensions), and whether a signal matches one of them.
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

}  // namespace sim
