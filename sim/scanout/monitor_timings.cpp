/*
 * Decodes detailed timings from EDID bytes and judges whether a measured signal is one the monitor
 * would lock to. offeredTimings walks the base block and the extensions and passes each 18-byte
 * slot to decodeDescriptor; timingMatches compares one such timing with the signal.
 * withinRangeLimits turns the range descriptor into SyncRanges and leaves the decision to
 * withinSyncRanges, which derives line and frame rates from the measured pixel clock. The
 * functions work on their arguments alone and keep no state.
 */
#include "sim/scanout/monitor_timings.h"

#include <cmath>

namespace sim {

namespace {

constexpr size_t kBlock = 128;
constexpr size_t kDescriptor = 18;
constexpr size_t kBaseDescriptors = 54;
constexpr uint8_t kCtaTag = 0x02;
constexpr size_t kFeatures = 24;
constexpr uint8_t kContinuousFrequency = 0x01;
constexpr uint8_t kRangeLimitsTag = 0xFD;

std::optional<VideoTiming> decodeDescriptor(std::span<const uint8_t> d) {
  const uint32_t clock = d[0] | (uint32_t(d[1]) << 8);
  if (clock == 0) return std::nullopt;  // a display descriptor, not a timing
  VideoTiming t;
  // The clock field counts 10 kHz steps: 14850 becomes 148500 kHz.
  t.pixel_khz = clock * 10;
  // The upper nibble of byte 4 supplies bits 8 to 11: bytes 0x80 and 0x70 give 0x780, or 1920
  // pixels.
  t.h_active = uint16_t(d[2] | ((d[4] & 0xF0) << 4));
  const uint32_t hBlank = d[3] | ((d[4] & 0x0F) << 8);
  t.v_active = uint16_t(d[5] | ((d[7] & 0xF0) << 4));
  const uint32_t vBlank = d[6] | ((d[7] & 0x0F) << 8);
  t.h_front = uint16_t(d[8] | ((d[11] & 0xC0) << 2));
  t.h_sync = uint16_t(d[9] | ((d[11] & 0x30) << 4));
  t.v_front = uint16_t((d[10] >> 4) | ((d[11] & 0x0C) << 2));
  t.v_sync = uint16_t((d[10] & 0x0F) | ((d[11] & 0x03) << 4));
  // Sync that overruns the blanking is refused, since the back porch subtractions below would
  // wrap.
  if (hBlank < uint32_t(t.h_front) + t.h_sync || vBlank < uint32_t(t.v_front) + t.v_sync) return std::nullopt;
  t.h_back = uint16_t(hBlank - t.h_front - t.h_sync);
  t.v_back = uint16_t(vBlank - t.v_front - t.v_sync);
  t.interlaced = (d[17] & 0x80) != 0;
  if ((d[17] & 0x18) == 0x18) {  // digital separate sync
    t.v_positive = (d[17] & 0x04) != 0;
    t.h_positive = (d[17] & 0x02) != 0;
  }
  return t;
}

void addDescriptors(std::span<const uint8_t> block, size_t first, size_t end, std::vector<VideoTiming>& out) {
  for (size_t at = first; at + kDescriptor <= end; at += kDescriptor)
    if (auto t = decodeDescriptor(block.subspan(at, kDescriptor))) out.push_back(*t);
}

}  // namespace

std::vector<VideoTiming> offeredTimings(std::span<const uint8_t> edid) {
  std::vector<VideoTiming> out;
  if (edid.size() < kBlock) return out;
  addDescriptors(edid.first(kBlock), kBaseDescriptors, kBaseDescriptors + 4 * kDescriptor, out);
  for (size_t at = kBlock; at + kBlock <= edid.size(); at += kBlock) {
    std::span<const uint8_t> block = edid.subspan(at, kBlock);
    // Byte 2 says where the detailed timings begin; a value below 4 would point into the block's
    // own header, so such a block has none.
    if (block[0] != kCtaTag || block[2] < 4) continue;
    // The end leaves out the last byte, the checksum. Zero padding behind the last timing is
    // dropped by the zero clock test.
    addDescriptors(block, block[2], kBlock - 1, out);
  }
  return out;
}

double horizontalRateKHz(const VideoTiming& t, double pixelKHz) {
  const uint32_t total = t.h_active + t.hBlank();
  return total == 0 ? 0 : pixelKHz / total;
}

double verticalRateHz(const VideoTiming& t, double pixelKHz) {
  const uint32_t lines = t.v_active + t.vBlank();
  // Totals of 2200x1125 at 148500 kHz give a line rate of 67.5 kHz, then 67.5 * 1000 / 1125 = 60
  // Hz.
  return lines == 0 ? 0 : horizontalRateKHz(t, pixelKHz) * 1000 / lines;
}

bool withinRangeLimits(std::span<const uint8_t> edid, const VideoTiming& s, double seenPixelKHz) {
  if (edid.size() < kBlock || !(edid[kFeatures] & kContinuousFrequency) || s.interlaced) return false;
  for (size_t at = kBaseDescriptors; at + kDescriptor <= kBaseDescriptors + 4 * kDescriptor; at += kDescriptor) {
    std::span<const uint8_t> d = edid.subspan(at, kDescriptor);
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != kRangeLimitsTag) continue;
    // Byte 4: rate offsets of 255 (bit 1 vertical maximum, bit 0 vertical minimum
    // when bit 1 is set; bits 3 and 2 the same for horizontal).
    const uint8_t offsets = d[4];
    // A minimum is raised only together with its maximum: offsets 0x02 with bytes 48 and 10 give
    // 48 to 265 Hz, offsets 0x03 give 303 to 265.
    const uint32_t vMin = d[5] + ((offsets & 0x03) == 0x03 ? 255 : 0);
    const uint32_t vMax = d[6] + ((offsets & 0x02) ? 255 : 0);
    const uint32_t hMin = d[7] + ((offsets & 0x0C) == 0x0C ? 255 : 0);
    const uint32_t hMax = d[8] + ((offsets & 0x08) ? 255 : 0);
    // The first limits descriptor found decides. Byte 9 counts 10 MHz steps, so 17 allows up to
    // 170000 kHz.
    return withinSyncRanges(SyncRanges{double(vMin), double(vMax), double(hMin), double(hMax), d[9] * 10000.0}, s,
                            seenPixelKHz);
  }
  return false;
}

bool withinSyncRanges(const SyncRanges& r, const VideoTiming& s, double seenPixelKHz) {
  if (s.interlaced) return false;
  const double v = verticalRateHz(s, seenPixelKHz), h = horizontalRateKHz(s, seenPixelKHz);
  return v >= r.v_min_hz && v <= r.v_max_hz && h >= r.h_min_khz && h <= r.h_max_khz &&
         seenPixelKHz <= r.max_pixel_khz;
}

bool timingMatches(const VideoTiming& o, const VideoTiming& s, double seenPixelKHz) {
  if (o.h_active != s.h_active || o.hBlank() != s.hBlank() || o.h_front != s.h_front || o.h_sync != s.h_sync)
    return false;
  if (o.v_active != s.v_active || o.vBlank() != s.vBlank() || o.v_front != s.v_front || o.v_sync != s.v_sync)
    return false;
  if (o.interlaced != s.interlaced) return false;
  // The tolerance scales with the offered clock: 148500 kHz allows 742.5 kHz either way, so 148352
  // kHz still matches.
  return std::abs(seenPixelKHz - o.pixel_khz) <= o.pixel_khz * kPixelClockTolerance;
}

}  // namespace sim
