/*
 * Derives what an HDMI sink makes of a signal from the source's register bits and the sink's SCDC
 * configuration byte, and decodes the AVI infoframe set up for a pipe. ObserveTmdsLink judges one
 * snapshot, whereas FollowScramblerStatus calls `link` at each status read, so the answer can
 * follow later changes.
 */
#include "sim/sinks/hdmi_link_view.h"

#include "sim/display/register_bus.h"
#include "sim/sinks/ddc_devices.h"

namespace sim {

namespace {
constexpr uint64_t kHighRateKHz = 340000;
constexpr uint8_t kScdcScrambling = 1u << 0;
constexpr uint8_t kScdcRatio40 = 1u << 1;
}  // namespace

TmdsLinkView ObserveTmdsLink(uint8_t config, uint32_t function, uint64_t charRateKHz) {
  TmdsLinkView v;
  v.charRateKHz = charRateKHz;
  v.sourceScrambles = (function & hdmimap::kFuncScrambling) != 0;
  v.sourceRatio40 = (function & hdmimap::kFuncHighTmdsRate) != 0;
  v.sinkScrambling = (config & kScdcScrambling) != 0;
  v.sinkRatio40 = (config & kScdcRatio40) != 0;
  const bool ratioAgrees = v.sourceRatio40 == v.sinkRatio40;
  v.scramblingDetected = v.sourceScrambles && v.sinkScrambling && ratioAgrees;
  // Exactly 340000 kHz belongs to the lower range, where scrambling is optional but both ends must
  // agree on it.
  if (charRateKHz > kHighRateKHz) {
    if (!v.sourceScrambles || !v.sourceRatio40) v.reason = "above 340 Mcsc the source must scramble at the 1/40 ratio";
    else if (!v.sinkScrambling || !v.sinkRatio40) v.reason = "the sink was not told to expect scrambling at the 1/40 ratio";
  } else {
    if (v.sourceRatio40 || v.sinkRatio40) v.reason = "the 1/40 clock ratio at or below 340 Mcsc";
    else if (v.sourceScrambles != v.sinkScrambling) v.reason = "source and sink disagree on scrambling";
  }
  v.picture = v.reason.empty();
  return v;
}

void FollowScramblerStatus(RegisterFileDevice& scdc, std::function<TmdsLinkView()> link) {
  // Only bit 0 is computed; the other seven keep their stored value.
  scdc.setReadHook(hdmimap::kScdcScramblerStatus, [link = std::move(link)](uint8_t stored) {
    return uint8_t((stored & ~1u) | (link().scramblingDetected ? 1u : 0u));
  });
}

AviInfoframeView ReadAviInfoframe(RegisterBus& bus, unsigned pipe) {
  AviInfoframeView v;
  v.enabled = (bus.inspect32(hdmimap::kInfoframeControl + hdmimap::kPipeStride * pipe) & hdmimap::kInfoframeAvi) != 0;
  uint8_t f[32];
  for (unsigned w = 0; w < 8; ++w) {
    const uint32_t d = bus.inspect32(hdmimap::kAviData + hdmimap::kPipeStride * pipe + 4 * w);
    // Lowest byte first: a first word of 0x000D0282 gives type 0x82, version 2, length 13.
    for (unsigned b = 0; b < 4; ++b) f[4 * w + b] = uint8_t(d >> (8 * b));
  }
  // Header bytes, a pad byte, then PB0 (checksum) and PB1..PB13.
  v.type = f[0];
  v.version = f[1];
  v.length = f[2];
  const uint8_t* pb = f + 4;
  unsigned sum = f[0] + f[1] + f[2];
  // `<=` includes the checksum byte PB0, so length 13 sums 14 bytes. The limit of 28 keeps an
  // oversized length within `f`.
  for (unsigned i = 0; i <= v.length && i < 28; ++i) sum += pb[i];
  v.checksumValid = v.type == 0x82 && v.length == 13 && (sum & 0xFF) == 0;
  v.colorSpace = (pb[1] >> 5) & 0x3;
  v.colorimetry = (pb[2] >> 6) & 0x3;
  v.pictureAspect = (pb[2] >> 4) & 0x3;
  v.quantization = (pb[3] >> 2) & 0x3;
  v.vic = pb[4] & 0xFF;
  return v;
}

}  // namespace sim
