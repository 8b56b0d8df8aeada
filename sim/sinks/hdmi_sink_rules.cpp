/*
 * Walks the data blocks of an EDID's CTA-861 extensions and answers two yes/no questions about
 * them through one shared walker. The range decision reads no EDID itself; its caller passes the
 * selectable flag in.
 */
#include "sim/sinks/hdmi_sink_rules.h"

#include <algorithm>
#include <functional>

namespace sim {

namespace {

constexpr size_t kBlock = 128;
constexpr uint8_t kCtaTag = 0x02;
constexpr uint8_t kVendorSpecific = 3, kExtended = 7;
constexpr uint8_t kVideoCapability = 0x00;
constexpr uint8_t kQs = 0x40;
constexpr uint32_t kHdmiOui = 0x000C03;

// Calls `visit(tag, payload)` for every data block of every CTA-861
// extension (revision 3 and later) until it returns true.
bool anyDataBlock(std::span<const uint8_t> edid, const std::function<bool(uint8_t, std::span<const uint8_t>)>& visit) {
  // The walk starts past the 128-byte base block, and a truncated last block is not visited.
  for (size_t at = kBlock; at + kBlock <= edid.size(); at += kBlock) {
    std::span<const uint8_t> b = edid.subspan(at, kBlock);
    if (b[0] != kCtaTag || b[1] < 3) continue;
    // The clamp keeps the walk off the checksum in byte 127; an offset below 4 gives an empty
    // range.
    const size_t end = std::min<size_t>(b[2] < 4 ? 4 : b[2], kBlock - 1);
    for (size_t i = 4; i < end;) {
      const size_t length = b[i] & 0x1F;
      // A block overrunning the end drops the rest of this extension only; later extensions are
      // still walked.
      if (i + 1 + length > end) break;
      if (visit(uint8_t(b[i] >> 5), b.subspan(i + 1, length))) return true;
      i += 1 + length;
    }
  }
  return false;
}

}  // namespace

bool edidHasHdmiVsdb(std::span<const uint8_t> edid) {
  return anyDataBlock(edid, [](uint8_t tag, std::span<const uint8_t> p) {
    // The OUI is stored low byte first, so 03 0C 00 matches.
    return tag == kVendorSpecific && p.size() >= 3 && (p[0] | (p[1] << 8) | (p[2] << 16)) == int(kHdmiOui);
  });
}

bool edidRgbRangeSelectable(std::span<const uint8_t> edid) {
  return anyDataBlock(edid, [](uint8_t tag, std::span<const uint8_t> p) {
    return tag == kExtended && p.size() >= 2 && p[0] == kVideoCapability && (p[1] & kQs) != 0;
  });
}

RgbRange sinkRgbRange(bool selectable, unsigned q, unsigned vic) {
  if (selectable && q == 1) return RgbRange::Limited;
  if (selectable && q == 2) return RgbRange::Full;
  return vic == 0 || vic == 1 ? RgbRange::Full : RgbRange::Limited;
}

const char* rgbRangeName(RgbRange range) { return range == RgbRange::Full ? "full" : "limited"; }

}  // namespace sim
