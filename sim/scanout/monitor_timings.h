// The timings a monitor offers in its EDID, as a monitor's scaler reads them
// (VESA E-EDID detailed timing descriptors of the base block and of CTA-861
// extensions, DisplayID detailed timings of DisplayID extensions or of a
// standalone DisplayID structure), and whether a signal matches one of them. A continuous-frequency
// monitor also locks to any timing inside the range limits its EDID declares.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "sim/sinks/video_timing.h"

namespace sim {

// Monitors lock to a pixel clock within this fraction of the offered one.
constexpr double kPixelClockTolerance = 0.005;

// Detailed timings of every 128-byte block the bytes hold, or of every section
// of a standalone DisplayID structure (bounded by the bytes).
std::vector<VideoTiming> offeredTimings(std::span<const uint8_t> edid);

// Same active, blanking and sync placement, same scan, and a pixel clock
// within the tolerance (polarity is not compared: monitors detect it).
bool timingMatches(const VideoTiming& offered, const VideoTiming& seen, double seenPixelKHz);

// A continuous-frequency monitor (base block byte 24 bit 0) with a display range
// limits descriptor (tag 0xFD) locks to any progressive signal whose vertical
// and horizontal rates and pixel clock lie inside those limits.
bool withinRangeLimits(std::span<const uint8_t> edid, const VideoTiming& seen, double seenPixelKHz);

// The sync ranges of a multisync monitor: frame rate (Hz), line rate (kHz),
// pixel clock (kHz).
struct SyncRanges {
  double v_min_hz, v_max_hz, h_min_khz, h_max_khz, max_pixel_khz;
};

// A monitor without EDID is modelled as a multisync monitor of the classic
// desktop range (50-76 Hz, 30-83 kHz, single-link TMDS 165 MHz): it locks to
// any progressive signal inside it, as such monitors do with the standard
// timings they were built for, and refuses anything else.
constexpr SyncRanges kMonitorWithoutEdidRanges{50, 76, 30, 83, 165000};
bool withinSyncRanges(const SyncRanges& ranges, const VideoTiming& seen, double seenPixelKHz);

// The rates of a signal: frame (or field) rate in Hz and line rate in kHz.
double verticalRateHz(const VideoTiming& t, double pixelKHz);
double horizontalRateKHz(const VideoTiming& t, double pixelKHz);

}  // namespace sim
