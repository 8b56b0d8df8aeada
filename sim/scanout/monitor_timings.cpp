#include "sim/scanout/monitor_timings.h"

#include <algorithm>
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

// DisplayID: a section is version, payload byte count, product type (or 0),
// extension count, the data blocks, a checksum; a data block is tag,
// revision, payload byte count, payload. Detailed timings are 20-byte
// descriptors: the pixel clock less one (10 kHz units in the type I timing
// of version 1, kHz in the type VII timing of version 2), an options byte
// (bit 4 interlaced), then active, blank, front porch (bit 15 the polarity,
// set for positive) and sync width of each direction, each less one.
constexpr uint8_t kDisplayIdExtensionTag = 0x70;
constexpr size_t kDisplayIdSectionHeader = 4;
constexpr size_t kDisplayIdBlockHeader = 3;
constexpr size_t kDisplayIdTiming = 20;
constexpr uint8_t kTypeITimingTag = 0x03;     // version 1.x
constexpr uint8_t kTypeVIITimingTag = 0x22;   // version 2.x
constexpr uint8_t kTypeVIIDescriptorSize = 0x70;  // revision bits 6:4: 0 for 20-byte descriptors
constexpr uint8_t kDisplayIdInterlaced = 0x10;
constexpr uint16_t kDisplayIdPositive = 0x8000;

bool isDisplayIdVersion(uint8_t version) { return version >= 0x10 && version <= 0x2F; }

uint32_t le16(std::span<const uint8_t> d, size_t at) { return d[at] | (uint32_t(d[at + 1]) << 8); }

std::optional<VideoTiming> decodeDisplayIdTiming(std::span<const uint8_t> d, uint32_t clockUnitKHz) {
  VideoTiming t;
  t.pixel_khz = ((d[0] | (uint32_t(d[1]) << 8) | (uint32_t(d[2]) << 16)) + 1) * clockUnitKHz;
  t.interlaced = (d[3] & kDisplayIdInterlaced) != 0;
  const uint32_t hActive = le16(d, 4) + 1, hBlank = le16(d, 6) + 1;
  const uint32_t hFront = (le16(d, 8) & 0x7FFF) + 1, hSync = le16(d, 10) + 1;
  const uint32_t vActive = le16(d, 12) + 1, vBlank = le16(d, 14) + 1;
  const uint32_t vFront = (le16(d, 16) & 0x7FFF) + 1, vSync = le16(d, 18) + 1;
  if (hBlank < hFront + hSync || vBlank < vFront + vSync || hActive > 0xFFFF || vActive > 0xFFFF) return std::nullopt;
  t.h_active = uint16_t(hActive);
  t.h_front = uint16_t(hFront);
  t.h_sync = uint16_t(hSync);
  t.h_back = uint16_t(hBlank - hFront - hSync);
  t.v_active = uint16_t(vActive);
  t.v_front = uint16_t(vFront);
  t.v_sync = uint16_t(vSync);
  t.v_back = uint16_t(vBlank - vFront - vSync);
  t.h_positive = (le16(d, 8) & kDisplayIdPositive) != 0;
  t.v_positive = (le16(d, 16) & kDisplayIdPositive) != 0;
  return t;
}

// The detailed timings of one section that starts at `section[0]`, bounded
// by the bytes given; returns the bytes the section took (0: not a section).
size_t addDisplayIdSection(std::span<const uint8_t> section, std::vector<VideoTiming>& out) {
  if (section.size() < kDisplayIdSectionHeader + 1 || !isDisplayIdVersion(section[0])) return 0;
  const size_t end = std::min(section.size() - 1, kDisplayIdSectionHeader + size_t(section[1]));
  const bool version2 = section[0] >= 0x20;
  for (size_t at = kDisplayIdSectionHeader; at + kDisplayIdBlockHeader <= end;) {
    const uint8_t tag = section[at], revision = section[at + 1];
    const size_t length = section[at + 2];
    const size_t payload = at + kDisplayIdBlockHeader;
    if (tag == 0 || payload + length > end) break;  // padding, or a block cut short
    const bool typeI = !version2 && tag == kTypeITimingTag;
    const bool typeVII = version2 && tag == kTypeVIITimingTag && (revision & kTypeVIIDescriptorSize) == 0;
    if (typeI || typeVII)
      for (size_t d = payload; d + kDisplayIdTiming <= payload + length; d += kDisplayIdTiming)
        if (auto t = decodeDisplayIdTiming(section.subspan(d, kDisplayIdTiming), typeI ? 10 : 1)) out.push_back(*t);
    at = payload + length;
  }
  return std::min(section.size(), kDisplayIdSectionHeader + size_t(section[1]) + 1);
}

}  // namespace

std::vector<VideoTiming> offeredTimings(std::span<const uint8_t> edid) {
  std::vector<VideoTiming> out;
  if (!edid.empty() && isDisplayIdVersion(edid[0])) {
    // A standalone DisplayID structure: the first section and its extension sections.
    const size_t sections = edid.size() > 3 ? size_t(edid[3]) + 1 : 1;
    size_t at = 0;
    for (size_t i = 0; i < sections && at < edid.size(); ++i) {
      const size_t taken = addDisplayIdSection(edid.subspan(at), out);
      if (taken == 0) break;
      at += taken;
    }
    return out;
  }
  if (edid.size() < kBlock) return out;
  addDescriptors(edid.first(kBlock), kBaseDescriptors, kBaseDescriptors + 4 * kDescriptor, out);
  for (size_t at = kBlock; at + kBlock <= edid.size(); at += kBlock) {
    std::span<const uint8_t> block = edid.subspan(at, kBlock);
    if (block[0] == kDisplayIdExtensionTag) {
      // One section after the tag; the block's last byte is its EDID checksum.
      addDisplayIdSection(block.subspan(1, kBlock - 2), out);
      continue;
    }
    if (block[0] != kCtaTag || block[2] < 4) continue;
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
    const uint32_t vMin = d[5] + ((offsets & 0x03) == 0x03 ? 255 : 0);
    const uint32_t vMax = d[6] + ((offsets & 0x02) ? 255 : 0);
    const uint32_t hMin = d[7] + ((offsets & 0x0C) == 0x0C ? 255 : 0);
    const uint32_t hMax = d[8] + ((offsets & 0x08) ? 255 : 0);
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
  return std::abs(seenPixelKHz - o.pixel_khz) <= o.pixel_khz * kPixelClockTolerance;
}

}  // namespace sim
