// What a DSC-capable eDP panel makes of a compressed stream: the picture
// parameter set decoded from its 128 bytes (DSC 1.1 layout), and the checks
// a decoder needs to agree with before it can show a picture: the PPS
// against the panel's capabilities and the mode, the rate-control values
// against the equations of the DSC standard, the pipe's compression engines
// against the PPS, and the compressed rate against the link.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim {

class RegisterBus;

// The controller's compression engines and the transcoders' PPS packet
// registers, as the simulator names them.
namespace dscmap {
constexpr uint32_t kEngineBase = 0x78000;
constexpr uint32_t kPipeStride = 0x200;
constexpr uint32_t kEngineStride = 0x100;
constexpr uint32_t kControl = 0x00;
constexpr uint32_t kEnables = 0x04;
constexpr uint32_t kControlDualLink = 1u << 31;
constexpr uint32_t kControlTwoEngines = 1u << 30;
constexpr uint32_t kEnableEngine0 = 1u << 31;
constexpr uint32_t kEnableEngine1 = 1u << 15;
constexpr uint32_t kPpsHeader = 0x60350;
constexpr uint32_t kPacketControl = 0x60200;
constexpr uint32_t kTranscoderStride = 0x1000;
constexpr uint32_t kPacketPps = 1u << 24;
}  // namespace dscmap

struct DscPps {
  uint8_t versionMajor, versionMinor;
  uint8_t bitsPerComponent, lineBufferDepth;
  bool blockPred, convertRgb, simple422, vbr;
  uint32_t bitsPerPixelX16;
  uint32_t picHeight, picWidth, sliceHeight, sliceWidth, chunkSize;
  uint32_t initialXmitDelay, initialDecDelay, initialScaleValue, scaleIncrementInterval, scaleDecrementInterval;
  uint32_t firstLineBpgOffset, nflBpgOffset, sliceBpgOffset, initialOffset, finalOffset;
  uint32_t flatnessMinQp, flatnessMaxQp, rcModelSize, rcEdgeFactor, quantIncrLimit0, quantIncrLimit1;
  uint32_t targetOffsetHigh, targetOffsetLow;
  std::array<uint8_t, 14> bufThresh;
  std::array<uint8_t, 15> rangeMinQp, rangeMaxQp;
  std::array<int8_t, 15> rangeBpgOffset;
};

DscPps DecodeDscPps(std::span<const uint8_t, 128> pps);

// The panel's DSC capability bytes (DPCD 0x060..0x06F) as it advertised them.
struct DscPanelCaps {
  std::array<uint8_t, 16> bytes{};
  unsigned maxSlices() const;
  unsigned maxLineBufferDepth() const;
  uint32_t maxBitsPerPixelX16() const;
  bool takesComponentDepth(unsigned bits) const;
};

// What the panel sees: the mode's active size, the payload rate its link
// carries (kbit/s, after channel coding) and the pixel clock.
struct DscStreamContext {
  uint32_t width, height;
  uint64_t pixelClockKHz;
  uint64_t linkPayloadKbps;
};

// The PPS's rate-control values against the DSC standard's tables for its
// component depth (and bits per pixel, where the table depends on it).
std::vector<std::string> CheckDscRateControlTables(const DscPps& pps);

// Every disagreement, in words; empty when the panel can decode the stream.
std::vector<std::string> CheckDscStream(const DscPps& pps, const DscPanelCaps& caps, const DscStreamContext& ctx);

// The engines of one pipe as programmed (register words at their offsets
// from the engine base), against the PPS the sink received.
std::vector<std::string> CheckDscEngines(const DscPps& pps, const std::vector<std::array<uint32_t, 0x100 / 4>>& engines,
                                         uint32_t width);

// What the transcoder's PPS packet registers carry to the sink: the header
// word and the 128 PPS bytes.
struct DscPpsPacket {
  uint32_t header;
  bool sent;  // packet control has the PPS packet on
  std::array<uint8_t, 128> pps;
};
DscPpsPacket ReadDscPpsPacket(RegisterBus& bus, unsigned transcoder);
// The register words of the enabled engines of `pipe` (none when engine 0
// is off; two when engine 1 is on too).
std::vector<std::array<uint32_t, 0x100 / 4>> ReadDscEngines(RegisterBus& bus, unsigned pipe);

}  // namespace sim
