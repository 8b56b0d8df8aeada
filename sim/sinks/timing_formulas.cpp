/*
 * Turns a size and refresh rate into a full timing by estimating the line period first, then
 * deriving vertical blanking, horizontal blanking and pixel clock from it in that order. Both
 * formulas finish in one helper that packs the porches and syncs.
 */
#include "sim/sinks/timing_formulas.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

constexpr double kCellGranularity = 8;
constexpr double kMinVSyncAndBackPorchUs = 550;  // CRT blanking, CVT and GTF
constexpr double kHSyncPercent = 8;

// CVT's vertical sync width tells the aspect ratio to a monitor.
uint32_t cvtVSyncWidth(uint32_t w, uint32_t h) {
  // The division truncates and the match is exact: 1920x1080 gives 5, but 1366x768 computes 1365
  // and falls through to 10.
  auto is = [&](uint32_t a, uint32_t b) { return uint64_t(h) * a / b == w; };
  if (is(4, 3)) return 4;
  if (is(16, 9)) return 5;
  if (is(16, 10)) return 6;
  if (is(5, 4) || is(15, 9)) return 7;
  return 10;
}

// Fields narrow to 16 bits without a check, so callers must pass porches that are not negative and
// totals that fit.
VideoTiming make(uint32_t pixelKHz, uint32_t hActive, uint32_t hFront, uint32_t hSync, uint32_t hBack,
                 uint32_t vActive, uint32_t vFront, uint32_t vSync, uint32_t vBack, bool hPositive, bool vPositive) {
  VideoTiming t;
  t.pixel_khz = pixelKHz;
  t.h_active = uint16_t(hActive), t.h_front = uint16_t(hFront), t.h_sync = uint16_t(hSync), t.h_back = uint16_t(hBack);
  t.v_active = uint16_t(vActive), t.v_front = uint16_t(vFront), t.v_sync = uint16_t(vSync), t.v_back = uint16_t(vBack);
  t.h_positive = hPositive;
  t.v_positive = vPositive;
  return t;
}

}  // namespace

VideoTiming cvtTiming(uint32_t width, uint32_t height, double refresh, CvtBlanking blanking) {
  const uint32_t hPixels = uint32_t(std::floor(width / kCellGranularity) * kCellGranularity);
  const uint32_t vLines = height;
  if (blanking == CvtBlanking::Crt) {
    constexpr uint32_t kMinVPorch = 3, kMinVBackPorch = 6;
    constexpr double kCPrime = 30, kMPrime = 300;  // (C - J) x K / 256 + J, K / 256 x M
    const uint32_t vSync = cvtVSyncWidth(width, height);
    // The frame period must exceed the 550 us taken off here, so refresh has to stay below about
    // 1818 Hz. For 1920x1080 at 60 Hz the line period is about 14.88 us.
    const double hPeriodUs = (1e6 / refresh - kMinVSyncAndBackPorchUs) / (vLines + kMinVPorch);
    uint32_t vSyncBp = uint32_t(std::floor(kMinVSyncAndBackPorchUs / hPeriodUs)) + 1;
    // Very short frames would leave too few lines for the sync plus its minimum back porch; 1080
    // lines at 60 Hz give 37, well above 11.
    vSyncBp = std::max(vSyncBp, vSync + kMinVBackPorch);
    // The 20 % floor takes over once the line period passes about 33.3 us; without it, slow modes
    // would get too little blanking.
    const double duty = std::max(20.0, kCPrime - kMPrime * hPeriodUs / 1000);
    const uint32_t hBlank =
        uint32_t(std::floor(hPixels * duty / (100 - duty) / (2 * kCellGranularity)) * 2 * kCellGranularity);
    const uint32_t total = hPixels + hBlank;
    // Rounding down to 0.25 MHz puts the real refresh slightly under the request: 2576 pixels per
    // line give 173 MHz and about 59.96 Hz.
    const double clockMHz = 0.25 * std::floor(total / hPeriodUs / 0.25);
    const uint32_t hSync = uint32_t(std::floor(kHSyncPercent / 100 * total / kCellGranularity) * kCellGranularity);
    const uint32_t hBack = hBlank / 2;
    return make(uint32_t(std::lround(clockMHz * 1000)), hPixels, hBlank - hSync - hBack, hSync, hBack, vLines,
                kMinVPorch, vSync, vSyncBp - vSync, false, true);
  }
  const bool v2 = blanking == CvtBlanking::ReducedV2;
  constexpr double kMinVBlankUs = 460;
  const uint32_t hBlank = v2 ? 80 : 160, hSync = 32, hFront = v2 ? 8 : 48;
  const uint32_t vSync = v2 ? 8 : cvtVSyncWidth(width, height);
  const uint32_t vFrontMin = v2 ? 1 : 3, vBackMin = 6;
  const double hPeriodUs = (1e6 / refresh - kMinVBlankUs) / vLines;
  // At 1920x1080 and 60 Hz, 460 us spans 30.65 lines, so 31 are blanked, above the minimum of 14.
  const uint32_t vbi = std::max(uint32_t(std::floor(kMinVBlankUs / hPeriodUs)) + 1, vFrontMin + vSync + vBackMin);
  const uint32_t total = hPixels + hBlank, vTotal = vLines + vbi;
  const double step = v2 ? 0.001 : 0.25;
  const double clockMHz = step * std::floor(refresh * vTotal * total / 1e6 / step);
  // Spare blanking lines go to the front porch in version 2, leaving a back porch of 6, and to the
  // back porch otherwise.
  const uint32_t vFront = v2 ? vbi - vSync - vBackMin : vFrontMin;
  return make(uint32_t(std::lround(clockMHz * 1000)), hPixels, hFront, hSync, hBlank - hFront - hSync, vLines, vFront,
              vSync, vbi - vFront - vSync, true, false);
}

VideoTiming gtfTiming(uint32_t width, uint32_t height, double refresh) {
  constexpr uint32_t kMinPorch = 1, kVSync = 3;
  constexpr double kCPrime = 30, kMPrime = 300;
  const uint32_t hPixels = uint32_t(std::lround(width / kCellGranularity) * kCellGranularity);
  const uint32_t vLines = height;
  const double hPeriodEst = (1e6 / refresh - kMinVSyncAndBackPorchUs) / (vLines + kMinPorch);
  const uint32_t vSyncBp = uint32_t(std::lround(kMinVSyncAndBackPorchUs / hPeriodEst));
  const uint32_t vTotal = vLines + vSyncBp + kMinPorch;
  const double fieldRateEst = 1e6 / hPeriodEst / vTotal;
  // Rounding the blanking to whole lines shifted the rate, so the period is rescaled to hit the
  // request: 1024x768 at 60 Hz goes from 20.958 to 20.964 us.
  const double hPeriod = hPeriodEst / (refresh / fieldRateEst);
  const double duty = kCPrime - kMPrime * hPeriod / 1000;
  const uint32_t hBlank =
      uint32_t(std::lround(hPixels * duty / (100 - duty) / (2 * kCellGranularity)) * 2 * kCellGranularity);
  const uint32_t total = hPixels + hBlank;
  const double clockMHz = total / hPeriod;
  const uint32_t hSync = uint32_t(std::lround(kHSyncPercent / 100 * total / kCellGranularity) * kCellGranularity);
  // Half the blanking is back porch; the sync is cut from the other half. In that example 320
  // blank pixels split into 56, 104 and 160.
  return make(uint32_t(std::lround(clockMHz * 1000)), hPixels, hBlank / 2 - hSync, hSync, hBlank / 2, vLines,
              kMinPorch, kVSync, vSyncBp - kVSync, false, true);
}

}  // namespace sim
