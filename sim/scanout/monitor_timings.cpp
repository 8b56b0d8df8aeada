#include "sim/scanout/monitor_timings.h"

#include <cmath>

namespace sim {

namespace {

constexpr size_t kBlock = 128;
constexpr size_t kDescriptor = 18;
constexpr size_t kBaseDescriptors = 54;
constexpr uint8_t kCtaTag = 0x02;

std::optional<VideoTiming> decodeDescriptor(std::span<const uint8_t> d) {
  const uint32_t clock = d[0] | (uint32_t(d[1]) << 8);
  if (clock == 0) return std::nullopt;  // a display descriptor, not a timing
  VideoTiming t;
  t.pixel_khz = clock * 10;
  t.h_active = uint16_t(d[2] | ((d[4] & 0xF0) << 4));
  const uint32_t hBlank = d[3] | ((d[4] & 0x0F) << 8);
  t.v_active = uint16_t(d[5] | ((d[7] & 0xF0) << 4));
  const uint32_t vBlank = d[6] | ((d[7] & 0x0F) << 8);
  t.h_front = uint16_t(d[8] | ((d[11] & 0xC0) << 2));
  t.h_sync = uint16_t(d[9] | ((d[11] & 0x30) << 4));
  t.v_front = uint16_t((d[10] >> 4) | ((d[11] & 0x0C) << 2));
  t.v_sync = uint16_t((d[10] & 0x0F) | ((d[11] & 0x03) << 4));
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
    if (block[0] != kCtaTag || block[2] < 4) continue;
    addDescriptors(block, block[2], kBlock - 1, out);
  }
  return out;
}

bool timingMatches(const VideoTiming& o, const VideoTiming& s, double seenPixelKHz) {
  if (o.h_active != s.h_active || o.hBlank() != s.hBlank() || o.h_front != s.h_front || o.h_sync != s.h_sync)
    return false;
  if (o.v_active != s.v_active || o.vBlank() != s.vBlank() || o.v_front != s.v_front || o.v_sync != s.v_sync)
    return false;
  if (o.interlaced != s.interlaced) return false;
  return std::abs(seenPixelKHz - o.pixel_khz) <= o.pixel_khz * kPixelClockTolerance;
}

}  // namespace sim
