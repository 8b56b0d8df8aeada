// Registers that connect a transcoder to a port and drive the port: the
// transcoder function control, its port clock select, the DisplayPort
// transport control, port power, the port buffers and the record of the
// outputs the driver lit.
#pragma once
#include "uefi/uefi.h"

// Transcoder function control of t at + 0x1000 x t.
constexpr UINT32 kTransFuncCtl = 0x60400;
constexpr UINT32 kFuncCtlEnable = 1u << 31;
constexpr UINT32 kFuncCtlPortShift = 27;
constexpr UINT32 kFuncCtlPortMask = 0xFu << kFuncCtlPortShift;
constexpr UINT32 kFuncCtlModeBit26 = 1u << 26;
constexpr UINT32 kFuncCtlModeBit25 = 1u << 25;
constexpr UINT32 kFuncCtlModeBit24 = 1u << 24;
constexpr UINT32 kFuncCtlModeMask = 0x7u << 24;
constexpr UINT32 kFuncCtlDepthShift = 20;
constexpr UINT32 kFuncCtlDepthMask = 0x7u << kFuncCtlDepthShift;
constexpr UINT32 kFuncCtlVSyncPositive = 1u << 17;
constexpr UINT32 kFuncCtlHSyncPositive = 1u << 16;
constexpr UINT32 kFuncCtlInputShift = 10;
constexpr UINT32 kFuncCtlInputMask = 0x3u << kFuncCtlInputShift;
constexpr UINT32 kFuncCtlEnableBits = 0x80000100;  // enable and bit 8
constexpr UINT32 kFuncCtlDisableKeep = 0x07FFFFFF;
constexpr UINT32 kFuncCtlLaneBit3 = 1u << 3;
constexpr UINT32 kFuncCtlLaneBit2 = 1u << 2;
constexpr UINT32 kFuncCtlLaneBit1 = 1u << 1;

// Port clock select of t at + 4 x t: bits 31:28.
constexpr UINT32 kTransClockSelect = 0x46140;
constexpr UINT32 kTransClockSelectStride = 4;
constexpr UINT32 kClockSelectShift = 28;
constexpr UINT32 kClockSelectMask = 0xFu << kClockSelectShift;

// DisplayPort transport control of t at + 0x1000 x t.
constexpr UINT32 kTransportControl = 0x60540;
constexpr UINT32 kTransportEnable = 1u << 31;
constexpr UINT32 kTransportEnhancedFraming = 1u << 18;
constexpr UINT32 kTransportPatternMask = 0x7u << 8;
constexpr UINT32 kTransportPatternBit10 = 1u << 10;
constexpr UINT32 kTransportPatternBit9 = 1u << 9;
constexpr UINT32 kTransportPatternBit8 = 1u << 8;
constexpr UINT32 kTransportPixelData = kTransportPatternBit9 | kTransportPatternBit8;
constexpr UINT32 kTransportResetSettleUs = 17000;
constexpr UINT8 kSinkLaneEnhancedFraming = 0x80;

// Port power: a request bit and a state bit per port.
constexpr UINT32 kPortPowerControl = 0x45454;
constexpr UINT32 kPortPowerUpReads = 20;
constexpr UINT32 kPortPowerDownStalls = 50;
constexpr UINT32 kPortPowerRelaxedPolls = 60000000;

// Port buffer control: bit 31 enable, bit 16 lane reversal, bit 7 idle,
// bits 3:1 lane count - 1.
constexpr UINT32 kPortBufferEnable = 1u << 31;
constexpr UINT32 kPortBufferLaneReversal = 1u << 16;
constexpr UINT32 kPortBufferIdle = 1u << 7;
constexpr UINT32 kPortBufferLaneShift = 1;
constexpr UINT32 kPortBufferLaneMask = 0x7u << kPortBufferLaneShift;
constexpr UINT32 kPortBufferEnablePolls = 121;
constexpr UINT32 kPortBufferEnableStepUs = 10;
constexpr UINT32 kPortBufferEnableRelaxedStepUs = 10000;
constexpr UINT32 kPortBufferIdleStalls = 10;

struct PortBufferEntry {
  UINT32 Port;
  UINT32 Register;
};
constexpr UINT32 kPortBufferCount = 5;
constexpr PortBufferEntry kPortBuffers[kPortBufferCount] = {
    {0, 0x64000}, {1, 0x64100}, {2, 0x64200}, {3, 0x64700}, {4, 0x64300}};

// Per port 0..7: function control port select, clock select, power request
// and state bits.
constexpr UINT32 kPortTableSize = 8;
constexpr UINT32 kPortFunctionSelect[kPortTableSize] = {1, 2, 3, 8, 4, 5, 6, 7};
constexpr UINT32 kPortClockSelect[kPortTableSize] = {1, 2, 3, 4, 6, 7, 8, 9};
constexpr UINT32 kPortPowerRequestBit[kPortTableSize] = {1, 3, 5, 15, 7, 9, 11, 13};
constexpr UINT32 kPortPowerStateBit[kPortTableSize] = {0, 2, 4, 14, 6, 8, 10, 12};

// Outputs the driver lit: a mask per output, shifted by 8 per plane.
constexpr UINT32 kActiveOutputRecord = 0x4F060;
constexpr UINT32 kActivePanelFirst = 0x08;
constexpr UINT32 kActivePanelOther = 0x80;
constexpr UINT32 kActiveExternalCount = 8;
constexpr UINT32 kActiveExternal[kActiveExternalCount] = {0x04,       0x40,       0x20,       0x10,
                                                          0x02,       0x01000000, 0x02000000, 0x04000000};
constexpr UINT32 kActivePlaneShift = 8;
