// The simulator's own map of the display engine registers between the
// framebuffer and the ports, written from the register descriptions:
// transcoders (t = 0..3), pipes and their primary planes (p = 0..2), pipe
// scalers, the transcoders' port functions and port clocks, port power and
// the port buffers.
#pragma once
#include <array>
#include <cstdint>

namespace sim::engine {

constexpr uint32_t kTranscoders = 4;
constexpr uint32_t kPipes = 3;
constexpr uint32_t kPorts = 5;  // ports with a port buffer

// Transcoder timing block, + 0x1000 x t.
constexpr uint32_t kTransBlock = 0x60000;
constexpr uint32_t kTransStride = 0x1000;
constexpr uint32_t kHTotal = 0x00, kHBlank = 0x04, kHSync = 0x08;
constexpr uint32_t kVTotal = 0x0C, kVBlank = 0x10, kVSync = 0x14;
constexpr uint32_t kPipeSrc = 0x1C;  // indexed by the pipe
constexpr uint32_t kVSyncShift = 0x28;
constexpr uint32_t kDataM = 0x30, kDataN = 0x34, kLinkM = 0x40, kLinkN = 0x44;
constexpr uint32_t kDataMValueMask = 0x01FFFFFF;  // bits 30:25 hold the transfer unit - 1
constexpr uint32_t kMNValueMask = 0x00FFFFFF;
constexpr uint32_t kInfoFrame = 0x200;
constexpr uint32_t kFuncCtl = 0x400;
constexpr uint32_t kFuncCtl2 = 0x404;
constexpr uint32_t kMsaMisc = 0x410;
constexpr uint32_t kTransport = 0x540;

// Function control fields.
constexpr uint32_t kFuncEnable = 1u << 31;
constexpr uint32_t kFuncPortShift = 27, kFuncPortBits = 0xF;
constexpr uint32_t kFuncModeShift = 24, kFuncModeBits = 0x7;
constexpr uint32_t kModeHdmi = 0, kModeDvi = 1, kModeDp = 2;
constexpr uint32_t kFuncDepthShift = 20, kFuncDepthBits = 0x7;
// Bits per colour of the depth field of function control and pipe misc.
constexpr uint32_t engineBpc(uint32_t code) {
  constexpr uint32_t kBpc[8] = {8, 10, 6, 12, 0, 0, 0, 0};
  return kBpc[code & 7];
}
constexpr uint32_t kFuncVPositive = 1u << 17, kFuncHPositive = 1u << 16;
constexpr uint32_t kFuncInputShift = 10, kFuncInputBits = 0x3;
constexpr uint32_t kFuncLanesShift = 1, kFuncLanesBits = 0x7;  // 0: 1 lane, 1: 2, 3: 4
// Port select code of port 0..4.
constexpr std::array<uint32_t, kPorts> kPortSelect = {1, 2, 3, 8, 4};

// Transport control.
constexpr uint32_t kTransportEnable = 1u << 31;
constexpr uint32_t kTransportEnhancedFraming = 1u << 18;
constexpr uint32_t kTransportPatternShift = 8, kTransportPatternBits = 0x7;
constexpr uint32_t kTransportPixelData = 3;

// Pipe and plane block, + 0x1000 x p (transcoder configuration + 0x1000 x t).
constexpr uint32_t kPipeBlock = 0x70000;
constexpr uint32_t kPipeStride = 0x1000;
constexpr uint32_t kTransConf = 0x08;
constexpr uint32_t kConfEnable = 1u << 31, kConfActive = 1u << 30;
constexpr uint32_t kConfScanShift = 21, kConfScanBits = 0x3;  // 1 = interlaced
constexpr uint32_t kPipeMisc = 0x30;
constexpr uint32_t kPipeMiscDepthShift = 5, kPipeMiscDepthBits = 0x7;
constexpr uint32_t kPlaneCtl = 0x180;
constexpr uint32_t kPlaneEnable = 1u << 31;
constexpr uint32_t kPlaneFormatShift = 23, kPlaneFormatBits = 0x1F;
constexpr uint32_t kPlaneFormatXbgr8888 = 0x08;  // bit 26  // memory bytes B, G, R, X
constexpr uint32_t kPlaneRotationBits = 0x3, kPlaneRotation180 = 0x2;
constexpr uint32_t kPlaneOffset = 0x184;
constexpr uint32_t kPlaneStrideReg = 0x188;  // 64-byte units
constexpr uint32_t kPlaneSize = 0x190;
constexpr uint32_t kPlaneSurface = 0x19C;
constexpr uint32_t kPlaneXOffset = 0x1A4;
constexpr uint32_t kPlaneAuxCtl = 0x1CC;
constexpr uint32_t kPlaneWm0 = 0x240, kPlaneWm1 = 0x244, kPlaneWmTransition = 0x258;
constexpr uint32_t kPlaneBuffer = 0x27C;  // bits 15:0 first block, 31:16 last block
constexpr uint32_t kPipeTuning = 0x3C;
constexpr uint32_t kPipeJoin = 0x60;  // bit 28 second tile, bits 26:24 joined pipes
constexpr uint32_t kPipeScalerMode = 0x2C;

// Scalers, + 0x800 x p.
constexpr uint32_t kScalerBlock = 0x68000;
constexpr uint32_t kScalerStride = 0x800;
constexpr uint32_t kScalerWinPos = 0x170, kScalerWinSize = 0x174, kScalerCtl = 0x180;
constexpr uint32_t kScalerEnable = 1u << 31;

// Port clock select of t, + 4 x t: bits 31:28.
constexpr uint32_t kClockSelect = 0x46140;
constexpr uint32_t kClockSelectShift = 28;
constexpr std::array<uint32_t, kPorts> kPortClock = {1, 2, 3, 4, 6};

// Port power: request bit and state bit per port.
constexpr uint32_t kPortPower = 0x45454;
constexpr std::array<uint32_t, kPorts> kPortPowerRequestBit = {1, 3, 5, 15, 7};

// Port buffers of ports 0..4.
constexpr std::array<uint32_t, kPorts> kPortBuffer = {0x64000, 0x64100, 0x64200, 0x64700, 0x64300};
constexpr uint32_t kBufferEnable = 1u << 31;
constexpr uint32_t kBufferReversal = 1u << 16;
constexpr uint32_t kBufferIdle = 1u << 7;
constexpr uint32_t kBufferLanesShift = 1, kBufferLanesBits = 0x7;  // lanes - 1

// Line time and vertical-blank events of pipe p.
constexpr uint32_t kLineTime = 0x45270;  // + 4 x p
constexpr uint32_t kEventMask = 0x44404, kEventStatus = 0x44408, kEventStride = 0x10;
constexpr uint32_t kEventVblank = 1u << 0;

// Registers outside the engine's blocks that its programming touches
// (plain storage in the simulator).
constexpr uint32_t kActiveOutputs = 0x4F060;
constexpr std::array<uint32_t, kTranscoders> kTransOption = {0x420C0, 0x420C4, 0x420C8, 0x420D8};
constexpr uint32_t kVgaControl = 0x41000;  // bit 31 VGA display off
constexpr uint32_t kDataBufferCtl = 0x4438C;

// The port PLL of port n is selector n + 1.
inline uint32_t pllOfPort(uint32_t port) { return port + 1; }

}  // namespace sim::engine
