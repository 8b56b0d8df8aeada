#include "sim/scanout/monitor_timings.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "sim/sinks/standard_timings.h"
#include "sim/sinks/timing_formulas.h"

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
  // Zero blanking, or a sync that does not fit in its blanking, is no timing
  // (filler bytes of a descriptor that is not one).
  if (hBlank == 0 || vBlank == 0) return std::nullopt;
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
constexpr uint8_t kTypeIITimingTag = 0x04;    // version 1.x, 11-byte descriptors
constexpr size_t kDisplayIdTypeIITiming = 11;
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

// Type II: the pixel clock less one in 10 kHz units, options (bit 4
// interlaced), horizontal active (9 bits) and blank (7 bits) in 8-pixel
// units less one, horizontal sync offset (bits 7:4) and width (bits 3:0) in
// 8-pixel units less one, vertical active (12 bits), blank, sync offset
// (bits 7:4) and width (bits 3:0), each less one.
std::optional<VideoTiming> decodeDisplayIdTypeII(std::span<const uint8_t> d) {
  VideoTiming t;
  t.pixel_khz = ((d[0] | (uint32_t(d[1]) << 8) | (uint32_t(d[2]) << 16)) + 1) * 10;
  t.interlaced = (d[3] & kDisplayIdInterlaced) != 0;
  const uint32_t hActive = ((d[4] | (uint32_t(d[5] & 0x01) << 8)) + 1) * 8;
  const uint32_t hBlank = ((d[5] >> 1) + 1) * 8;
  const uint32_t hFront = ((d[6] >> 4) + 1) * 8, hSync = ((d[6] & 0x0F) + 1) * 8;
  const uint32_t vActive = (d[7] | (uint32_t(d[8] & 0x0F) << 8)) + 1;
  const uint32_t vBlank = d[9] + 1u;
  const uint32_t vFront = (d[10] >> 4) + 1u, vSync = (d[10] & 0x0F) + 1u;
  if (hBlank < hFront + hSync || vBlank < vFront + vSync) return std::nullopt;
  t.h_active = uint16_t(hActive);
  t.h_front = uint16_t(hFront);
  t.h_sync = uint16_t(hSync);
  t.h_back = uint16_t(hBlank - hFront - hSync);
  t.v_active = uint16_t(vActive);
  t.v_front = uint16_t(vFront);
  t.v_sync = uint16_t(vSync);
  t.v_back = uint16_t(vBlank - vFront - vSync);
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
    if (!version2 && tag == kTypeIITimingTag)
      for (size_t d = payload; d + kDisplayIdTypeIITiming <= payload + length; d += kDisplayIdTypeIITiming)
        if (auto t = decodeDisplayIdTypeII(section.subspan(d, kDisplayIdTypeIITiming))) out.push_back(*t);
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

namespace {

constexpr size_t kVersion = 18, kRevision = 19;
constexpr size_t kEstablished = 35, kStandard = 38;
constexpr uint8_t kStandardTimingsTag = 0xFA, kEstablishedIIITag = 0xF7, kCvtCodesTag = 0xF8;
constexpr uint8_t kCtaVideoBlock = 2, kCtaVendorBlock = 3;
constexpr uint32_t kHdmiOui = 0x000C03, kHdmiForumOui = 0xC45DD8;

AdvertisedTiming fromRaster(const RasterTiming& r, std::string source, const SyncPlacement* sync = nullptr) {
  AdvertisedTiming a{r.h_active, r.v_active, r.interlaced, r.frameHz(), r.lineKHz(), r.pixel_khz, std::move(source), {}, true};
  if (sync != nullptr) a.sync = *sync;
  return a;
}

enum class Raster { Formula, Exact };

AdvertisedTiming fromVideo(const VideoTiming& t, std::string source, Raster raster = Raster::Formula,
                           bool polarityGiven = true) {
  const uint32_t fields = t.interlaced ? 2 : 1;
  AdvertisedTiming a{t.h_active, uint16_t(t.v_active * fields), t.interlaced, verticalRateHz(t, t.pixel_khz),
                     horizontalRateKHz(t, t.pixel_khz), t.pixel_khz, std::move(source), {}, true};
  if (raster == Raster::Exact)
    a.sync = SyncPlacement{t.h_front, t.h_sync, t.h_back, t.v_front, t.v_sync, t.v_back, t.h_positive, t.v_positive};
  a.polarity_given = polarityGiven;
  return a;
}

// A detailed timing states its polarities only with digital separate sync
// (flags bits 4:3 both set).
bool statesPolarity(std::span<const uint8_t> descriptor) { return (descriptor[17] & 0x18) == 0x18; }

AdvertisedTiming fromDescriptor(const VideoTiming& t, std::span<const uint8_t> descriptor) {
  return fromVideo(t, "detailed", Raster::Exact, statesPolarity(descriptor));
}

// The DMT an established timing I/II bit stands for, by its raster.
const SyncPlacement* dmtSyncOf(const RasterTiming& r) {
  for (const DmtTiming& d : dmtTimings())
    if (d.timing.h_active == r.h_active && d.timing.v_active == r.v_active && d.timing.h_total == r.h_total &&
        d.timing.v_total == r.v_total && d.timing.pixel_khz == r.pixel_khz && d.timing.interlaced == r.interlaced)
      return dmtSync(d.id);
  return nullptr;
}

bool isDisplayDescriptor(std::span<const uint8_t> d, uint8_t tag) {
  return d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == tag;
}

// A two-byte standard timing: width (byte + 31) x 8, aspect (bits 7:6 of
// the second byte; 1:1 for 00 before E-EDID 1.3), refresh (bits 5:0) + 60.
void addStandardTiming(uint8_t first, uint8_t second, bool edid14, bool edid13, std::vector<AdvertisedTiming>& out) {
  if (first == 0x01 && second == 0x01) return;  // unused
  if (first == 0x00) return;                    // reserved: no timing
  if (const DmtTiming* dmt = dmtByStandardCode(first, second)) {
    out.push_back(fromRaster(dmt->timing, fmt::format("standard (DMT 0x{:02X})", dmt->id), dmtSync(dmt->id)));
    return;
  }
  const uint32_t width = (first + 31u) * 8;
  const unsigned refresh = (second & 0x3F) + 60u;
  uint32_t height = 0;
  switch (second >> 6) {
    case 0: height = edid13 ? width * 10 / 16 : width; break;
    case 1: height = width * 3 / 4; break;
    case 2: height = width * 4 / 5; break;
    default: height = width * 9 / 16; break;
  }
  if (edid14) {
    out.push_back(fromVideo(cvtTiming(width, height, refresh), "standard (CVT)"));
    out.push_back(fromVideo(cvtTiming(width, height, refresh, CvtBlanking::Reduced), "standard (CVT reduced blanking)"));
  } else {
    out.push_back(fromVideo(gtfTiming(width, height, refresh), "standard (GTF)"));
  }
}

// A CVT 3-byte code: addressable lines ((12 bits) + 1) x 2, aspect, and the
// refresh rates it supports (bit 4 50 Hz, 3 60 Hz, 2 75 Hz, 1 85 Hz; bit 0
// 60 Hz reduced blanking).
void addCvtCode(std::span<const uint8_t> c, std::vector<AdvertisedTiming>& out) {
  if (c[0] == 0 && c[1] == 0 && c[2] == 0) return;
  const uint32_t lines = ((c[0] | (uint32_t(c[1] & 0xF0) << 4)) + 1) * 2;
  static constexpr uint32_t kNum[4] = {4, 16, 16, 15}, kDen[4] = {3, 9, 10, 9};
  const unsigned a = (c[1] >> 2) & 3;
  const uint32_t width = 8 * ((lines * kNum[a] / kDen[a]) / 8);
  static constexpr unsigned kRates[4] = {50, 60, 75, 85};
  for (unsigned bit = 0; bit < 4; ++bit)
    if (c[2] & (0x10 >> bit)) out.push_back(fromVideo(cvtTiming(width, lines, kRates[bit]), "CVT code"));
  if (c[2] & 0x01)
    out.push_back(fromVideo(cvtTiming(width, lines, 60, CvtBlanking::Reduced), "CVT code (reduced blanking)"));
}

void addBaseBlock(std::span<const uint8_t> b, std::vector<AdvertisedTiming>& out) {
  const bool edid14 = b[kVersion] > 1 || (b[kVersion] == 1 && b[kRevision] >= 4);
  const bool edid13 = b[kVersion] > 1 || (b[kVersion] == 1 && b[kRevision] >= 3);
  // Detailed timings first: the rule a report names is then the monitor's
  // own description of the timing where it has one.
  for (size_t at = kBaseDescriptors; at + kDescriptor <= kBaseDescriptors + 4 * kDescriptor; at += kDescriptor)
    if (auto t = decodeDescriptor(b.subspan(at, kDescriptor))) out.push_back(fromDescriptor(*t, b.subspan(at, kDescriptor)));
  for (const EstablishedTimingBit& e : establishedTimings())
    if (b[e.byte] & (1u << e.bit))
      out.push_back(
          fromRaster(e.timing, fmt::format("established (byte 0x{:02X} bit {})", e.byte, e.bit), dmtSyncOf(e.timing)));
  for (size_t at = kStandard; at < kStandard + 16; at += 2) addStandardTiming(b[at], b[at + 1], edid14, edid13, out);
  for (size_t at = kBaseDescriptors; at + kDescriptor <= kBaseDescriptors + 4 * kDescriptor; at += kDescriptor) {
    std::span<const uint8_t> d = b.subspan(at, kDescriptor);
    if (isDisplayDescriptor(d, kStandardTimingsTag)) {
      for (size_t s = 5; s + 1 < kDescriptor; s += 2) addStandardTiming(d[s], d[s + 1], edid14, edid13, out);
    } else if (isDisplayDescriptor(d, kEstablishedIIITag)) {
      for (unsigned byte = 6; byte <= 11; ++byte)
        for (unsigned bit = 0; bit < 8; ++bit)
          if (d[byte] & (1u << bit))
            if (auto id = establishedTimingIII(byte, bit))
              out.push_back(fromRaster(dmtById(*id)->timing, fmt::format("established III (DMT 0x{:02X})", *id),
                                       dmtSync(*id)));
    } else if (isDisplayDescriptor(d, kCvtCodesTag)) {
      for (size_t c = 6; c + 3 <= kDescriptor; c += 3) addCvtCode(d.subspan(c, 3), out);
    }
  }
}

uint32_t oui(std::span<const uint8_t> block, size_t at) {
  return block[at] | (uint32_t(block[at + 1]) << 8) | (uint32_t(block[at + 2]) << 16);
}

// The HDMI VICs of an HDMI vendor-specific data block (payload after the
// header byte): 3840x2160 at 30, 25, 24 Hz and 4096x2160 at 24 Hz.
void addHdmiVics(std::span<const uint8_t> p, std::vector<AdvertisedTiming>& out) {
  // p[0..2] OUI, p[3..4] physical address, p[5] flags, p[6] max TMDS,
  // p[7] latency / video present flags, then the latencies.
  if (p.size() < 8 || !(p[7] & 0x20)) return;
  size_t at = 8 + ((p[7] & 0x80) ? 2 : 0) + ((p[7] & 0x40) ? 2 : 0);
  if (at + 2 > p.size()) return;
  const size_t count = p[at + 1] >> 5;
  static constexpr uint8_t kVicOf[5] = {0, 95, 94, 93, 98};
  for (size_t k = 0; k < count && at + 2 + k < p.size(); ++k) {
    const uint8_t hdmiVic = p[at + 2 + k];
    if (hdmiVic >= 1 && hdmiVic <= 4)
      out.push_back(fromRaster(ctaVideoFormat(kVicOf[hdmiVic])->timing, fmt::format("HDMI VIC {}", hdmiVic),
                               vicSync(kVicOf[hdmiVic])));
  }
}

void addCtaBlock(std::span<const uint8_t> block, std::vector<AdvertisedTiming>& out) {
  const size_t dtd = block[2];
  if (dtd >= 4 && dtd < kBlock)
    for (size_t at = dtd; at + kDescriptor <= kBlock - 1; at += kDescriptor)
      if (auto t = decodeDescriptor(block.subspan(at, kDescriptor)))
        out.push_back(fromDescriptor(*t, block.subspan(at, kDescriptor)));
  const size_t end = dtd == 0 ? 4 : std::min(dtd, kBlock - 1);
  for (size_t at = 4; at < end;) {
    const uint8_t tag = block[at] >> 5;
    const size_t length = block[at] & 0x1F;
    if (at + 1 + length > end) break;
    std::span<const uint8_t> payload = block.subspan(at + 1, length);
    if (tag == kCtaVideoBlock) {
      for (uint8_t svd : payload) {
        // 1..127 a VIC; 129..192 VIC 1..64 marked native; 193..255 a VIC.
        const uint8_t vic = (svd >= 129 && svd <= 192) ? uint8_t(svd & 0x7F) : svd;
        if (const CtaVideoFormat* f = ctaVideoFormat(vic))
          out.push_back(fromRaster(f->timing, fmt::format("VIC {}", vic), vicSync(vic)));
      }
    } else if (tag == kCtaVendorBlock && length >= 3 && oui(payload, 0) == kHdmiOui) {
      addHdmiVics(payload, out);
    }
    at += 1 + length;
  }
}

std::string polarities(bool h, bool v) { return fmt::format("H{} V{}", h ? '+' : '-', v ? '+' : '-'); }

// What differs between a signal and the sync placement of the timing whose
// rates it has; empty when nothing does. The vertical porches of an
// interlaced signal are not compared: the fields split them by half lines.
std::string rasterMismatch(const AdvertisedTiming& a, const VideoTiming& s) {
  const SyncPlacement& p = *a.sync;
  std::vector<std::string> parts;
  if (s.h_front != p.h_front || s.h_sync != p.h_sync || s.h_back != p.h_back)
    parts.push_back(fmt::format("horizontal front porch, sync and back porch {}/{}/{} where it needs {}/{}/{}", s.h_front,
                                s.h_sync, s.h_back, p.h_front, p.h_sync, p.h_back));
  if (!s.interlaced && (s.v_front != p.v_front || s.v_sync != p.v_sync || s.v_back != p.v_back))
    parts.push_back(fmt::format("vertical front porch, sync and back porch {}/{}/{} where it needs {}/{}/{}", s.v_front,
                                s.v_sync, s.v_back, p.v_front, p.v_sync, p.v_back));
  if (a.polarity_given && (s.h_positive != p.h_positive || s.v_positive != p.v_positive))
    parts.push_back(fmt::format("sync {} where it needs {}", polarities(s.h_positive, s.v_positive),
                                polarities(p.h_positive, p.v_positive)));
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  return joined;
}

bool ratesMatch(const AdvertisedTiming& a, const VideoTiming& s, double pixelKHz) {
  const uint32_t height = uint32_t(s.v_active) * (s.interlaced ? 2 : 1);
  if (a.width != s.h_active || a.height != height || a.interlaced != s.interlaced) return false;
  return std::abs(verticalRateHz(s, pixelKHz) - a.frame_hz) <= kFrameRateToleranceHz &&
         std::abs(horizontalRateKHz(s, pixelKHz) - a.line_khz) <= a.line_khz * kLineRateTolerance;
}

}  // namespace

std::vector<AdvertisedTiming> advertisedTimings(std::span<const uint8_t> edid) {
  std::vector<AdvertisedTiming> out;
  if (!edid.empty() && isDisplayIdVersion(edid[0])) {
    for (const VideoTiming& t : offeredTimings(edid)) out.push_back(fromVideo(t, "DisplayID", Raster::Exact));
    return out;
  }
  if (edid.size() < kBlock) return out;
  addBaseBlock(edid.first(kBlock), out);
  for (size_t at = kBlock; at + kBlock <= edid.size(); at += kBlock) {
    std::span<const uint8_t> block = edid.subspan(at, kBlock);
    if (block[0] == kDisplayIdExtensionTag) {
      std::vector<VideoTiming> timings;
      addDisplayIdSection(block.subspan(1, kBlock - 2), timings);
      for (const VideoTiming& t : timings) out.push_back(fromVideo(t, "DisplayID", Raster::Exact));
    } else if (block[0] == kCtaTag) {
      addCtaBlock(block, out);
    }
  }
  return out;
}

uint32_t monitorMaxPixelKHz(std::span<const uint8_t> edid) {
  if (edid.size() < kBlock || isDisplayIdVersion(edid[0])) return 0;
  uint32_t limit = 0;
  for (size_t at = kBaseDescriptors; at + kDescriptor <= kBaseDescriptors + 4 * kDescriptor; at += kDescriptor)
    if (isDisplayDescriptor(edid.subspan(at, kDescriptor), kRangeLimitsTag)) limit = edid[at + 9] * 10000u;
  if (limit == 0) return 0;
  for (size_t at = kBlock; at + kBlock <= edid.size(); at += kBlock) {
    std::span<const uint8_t> block = edid.subspan(at, kBlock);
    if (block[0] != kCtaTag) continue;
    const size_t end = std::min<size_t>(block[2] < 4 ? 4 : block[2], kBlock - 1);
    for (size_t b = 4; b < end;) {
      const size_t length = block[b] & 0x1F;
      if (b + 1 + length > end) break;
      if ((block[b] >> 5) == kCtaVendorBlock && length >= 7) {
        const uint32_t id = oui(block, b + 1);
        if (id == kHdmiOui) limit = std::max(limit, block[b + 7] * 5000u);
        if (id == kHdmiForumOui && length >= 5) limit = std::max(limit, block[b + 5] * 5000u);
      }
      b += 1 + length;
    }
  }
  for (const VideoTiming& t : offeredTimings(edid)) limit = std::max(limit, t.pixel_khz);
  return limit;
}

MonitorVerdict judgeSignal(std::span<const uint8_t> edid, bool failSafe, const VideoTiming& seen, double pixelKHz,
                           bool exactRaster) {
  // The first timing of exact values the signal has the rates but not the
  // raster of: what the monitor refuses it as if nothing takes it.
  MonitorVerdict misfit;
  auto takes = [&](const AdvertisedTiming& a) {
    if (!ratesMatch(a, seen, pixelKHz)) return false;
    if (!exactRaster || !a.sync) return true;
    std::string mismatch = rasterMismatch(a, seen);
    if (mismatch.empty()) return true;
    if (misfit.rule.empty()) misfit = {false, a.source, std::move(mismatch)};
    return false;
  };
  if (failSafe) {
    // DisplayPort and CTA-861 sinks all take 640x480 at 59.94/60 Hz (DMT 0x04, VIC 1).
    const AdvertisedTiming vga = fromRaster(dmtById(0x04)->timing, "640x480 fail-safe", dmtSync(0x04));
    if (takes(vga)) return {true, vga.source, {}};
  }
  const uint32_t maxKHz = monitorMaxPixelKHz(edid);
  const bool clockOk = maxKHz == 0 || pixelKHz <= maxKHz * (1 + kPixelClockTolerance);
  if (clockOk)
    for (const AdvertisedTiming& a : advertisedTimings(edid))
      if (takes(a)) return {true, a.source, {}};
  if (!misfit.rule.empty()) return misfit;
  if (withinRangeLimits(edid, seen, pixelKHz)) return {true, "range limits", {}};
  return {false, clockOk ? "not offered" : fmt::format("above the monitor's {:g} MHz", maxKHz / 1000.0), {}};
}

}  // namespace sim
