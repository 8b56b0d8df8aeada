// The timings a monitor offers in its EDID, as a monitor's scaler reads them
// (VESA E-EDID detailed timing descriptors of the base block and of CTA-861
// extensions, DisplayID detailed timings of DisplayID extensions or of a
// standalone DisplayID structure), and whether a signal matches one of them. A continuous-frequency
// monitor also locks to any timing inside the range limits its EDID declares.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/sinks/standard_timings.h"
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

// A monitor with a display range limits descriptor (tag 0xFD) that declares
// continuous frequency (E-EDID 1.4: base block byte 24 bit 0) or default GTF
// (E-EDID 1.3 and earlier: the same bit) locks to any progressive signal
// whose vertical and horizontal rates and pixel clock lie inside those limits.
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

// One timing an EDID advertises, by what a monitor measures of a signal:
// active size (height of the whole frame), scan, line and frame (field)
// rate; and where the EDID advertises it ("detailed", "established",
// "standard (DMT 0x52)", "standard (CVT)", "VIC 16", "DisplayID type I", ...).
struct AdvertisedTiming {
  uint16_t width = 0, height = 0;
  bool interlaced = false;
  double frame_hz = 0, line_khz = 0;
  uint32_t pixel_khz = 0;
  std::string source;
  // The sync placement the timing is defined with: detailed and DisplayID
  // timings, DMT and CTA-861 formats. None for the timings of a formula
  // (CVT, GTF), which a monitor knows by their rates.
  std::optional<SyncPlacement> sync;
  // A detailed timing without digital separate sync states no polarity.
  bool polarity_given = true;
};

// Every timing the EDID (or standalone DisplayID) advertises: detailed
// timing descriptors, established timings I, II and III, standard timings
// (the DMT where the DMT list has the code, else CVT (E-EDID 1.4) or GTF
// (earlier)), CVT 3-byte codes, CTA-861 short video descriptors and the
// HDMI VICs of the HDMI vendor-specific data block, DisplayID type I, II
// and VII timings.
std::vector<AdvertisedTiming> advertisedTimings(std::span<const uint8_t> edid);

// A monitor locks to a signal of an advertised timing's size and scan whose
// frame rate is within 0.5 Hz and line rate within 2 % of it: what its
// scaler measures, not the porches.
constexpr double kFrameRateToleranceHz = 0.5;
constexpr double kLineRateTolerance = 0.02;

// The highest pixel clock the monitor takes (kHz; 0: it states none): the
// range limits descriptor's, raised to the HDMI and HDMI Forum blocks'
// maximum TMDS clock and to the clock of any detailed timing it lists.
uint32_t monitorMaxPixelKHz(std::span<const uint8_t> edid);

// What a monitor makes of a signal: shown (with the rule that admits it) or
// not. `failSafe` is set for DisplayPort and HDMI sinks, which show
// 640x480 at 59.94/60 Hz whatever their EDID says.
//
// With `exactRaster` (an HDMI or DVI sink, which takes its raster from the
// TMDS stream's data enable and syncs as they come) a signal that matches
// the rates of a timing defined with exact values (detailed, DisplayID, DMT,
// CTA-861, the fail-safe) must also have that timing's horizontal front
// porch, sync width and back porch, its vertical ones (progressive timings)
// and its sync polarities (where the timing states them); otherwise the
// monitor refuses it as that timing ("mismatch" says what differs), even
// where range limits would have taken an unknown signal. Timings known only
// by a formula or by range limits lock within the rate tolerances.
struct MonitorVerdict {
  bool shown = false;
  std::string rule;  // e.g. "VIC 16", "detailed", "range limits", "640x480 fail-safe"
  std::string mismatch;  // refused as `rule`: e.g. "sync H- V- where it needs H+ V+"
};
MonitorVerdict judgeSignal(std::span<const uint8_t> edid, bool failSafe, const VideoTiming& seen, double seenPixelKHz,
                           bool exactRaster = false);

}  // namespace sim
