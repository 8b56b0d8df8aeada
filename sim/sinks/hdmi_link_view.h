// What an HDMI sink makes of the TMDS link and the InfoFrames the source
// sends, by the HDMI 2.0 rules:
//   - at a character rate above 340 Mcsc the source must scramble and run
//     the 1/40 clock ratio, and the sink's SCDC TMDS configuration must
//     say both; otherwise there is no picture;
//   - at or below 340 Mcsc the clock ratio is 1/10 on both sides, and the
//     stream is scrambled only when both sides agree on it;
//   - the sink detects scrambling only while the source scrambles and the
//     sink's TMDS configuration has scrambling on with the matching ratio.
// The AVI InfoFrame is decoded from the pipe's InfoFrame registers as the
// sink would receive it (header, checksum, the fields of CTA-861).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class RegisterBus;
class RegisterFileDevice;

namespace hdmimap {
constexpr uint32_t kTransFuncCtl = 0x60400;
constexpr uint32_t kTranscoderStride = 0x1000;
constexpr uint32_t kFuncScrambling = 1u << 0;
constexpr uint32_t kFuncHighTmdsRate = 1u << 4;
constexpr uint32_t kInfoframeControl = 0x60200;
constexpr uint32_t kInfoframeAvi = 1u << 12;
constexpr uint32_t kAviData = 0x60220;
constexpr uint32_t kPipeStride = 0x1000;
constexpr uint8_t kScdcTmdsConfig = 0x20;
constexpr uint8_t kScdcScramblerStatus = 0x21;
}  // namespace hdmimap

struct TmdsLinkView {
  uint64_t charRateKHz = 0;
  bool sourceScrambles = false, sourceRatio40 = false;
  bool sinkScrambling = false, sinkRatio40 = false;
  bool scramblingDetected = false;
  bool picture = false;
  std::string reason;  // why there is no picture
};

TmdsLinkView ObserveTmdsLink(uint8_t scdcTmdsConfig, uint32_t transcoderFunction, uint64_t charRateKHz);

// Makes the SCDC scrambler status (0x21 bit 0) follow what the sink sees on
// the link `link` describes.
void FollowScramblerStatus(RegisterFileDevice& scdc, std::function<TmdsLinkView()> link);

struct AviInfoframeView {
  bool enabled = false;
  uint8_t type = 0, version = 0, length = 0;
  bool checksumValid = false;
  unsigned colorSpace = 0;     // Y: 0 RGB, 1 4:2:2, 2 4:4:4
  unsigned colorimetry = 0;    // C
  unsigned pictureAspect = 0;  // M: 0 none, 1 4:3, 2 16:9
  unsigned quantization = 0;   // Q: 0 default, 1 limited, 2 full range
  unsigned vic = 0;
};

AviInfoframeView ReadAviInfoframe(RegisterBus& bus, unsigned pipe);

}  // namespace sim
