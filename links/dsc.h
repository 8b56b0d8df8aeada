// Display Stream Compression: the pipe's two compression engines and
// switching them off.
#pragma once
#include "state/display_output.h"
#include "uefi/uefi.h"

// Engine 0 of pipe p at kDscEngine0Base + kDscPipeStride * p, engine 1
// kDscEngineStride after it.
constexpr UINT32 kDscEngine0Base = 0x78000;
constexpr UINT32 kDscPipeStride = 0x200;
constexpr UINT32 kDscEngineStride = 0x100;
constexpr UINT32 kDscPipeCount = 3;

// Engine 0 only: control and enables.
constexpr UINT32 kDscControl = 0x00;
constexpr UINT32 kDscControlDualLink = 1u << 31;  // segmented panel or dual link
constexpr UINT32 kDscControlTwoEngines = 1u << 30;
constexpr UINT32 kDscEnables = 0x04;
constexpr UINT32 kDscEnableEngine0 = 1u << 31;
constexpr UINT32 kDscEnableEngine1 = 1u << 15;

// DisplayPort transport control (modeset's kTransportControl): compressed stream.
constexpr UINT32 kTransportCompressed = 1u << 30;

// Base of engine `engine` (0 or 1) of `pipe` (0..2).
UINT32 DscEngineBase(UINT32 pipe, UINT32 engine);

// Stops both engines of the output's pipe and, for DisplayPort, the
// compressed transport. Harmless when nothing was enabled.
EFI_STATUS DscDisable(const DisplayOutput* output);

struct DscConfig;

constexpr UINTN kDscPpsSize = 128;

// Engine registers (offsets from an engine base).
constexpr UINT32 kDscRangeWords = 0x08;  // + 0x08 .. + 0x24, two ranges each
constexpr UINT32 kDscRangeRegs = 8;
constexpr UINT32 kDscThreshWords = 0x54;  // + 0x54 .. + 0x60, four bytes each
constexpr UINT32 kDscThreshRegs = 4;
constexpr UINT32 kDscFormat = 0x70;
constexpr UINT32 kDscFormatBit17 = 1u << 17;
constexpr UINT32 kDscBitsPerPixel = 0x74;
constexpr UINT32 kDscBitsPerPixelMask = 0x3FF;
constexpr UINT32 kDscPictureSize = 0x78;
constexpr UINT32 kDscSliceSize = 0x7C;
constexpr UINT32 kDscDelays = 0x80;
constexpr UINT32 kDscScaleIntervals = 0x84;
constexpr UINT32 kDscFlatness = 0x88;
constexpr UINT32 kDscBpgOffsets = 0x8C;
constexpr UINT32 kDscOffsets = 0x90;
constexpr UINT32 kDscModelSize = 0x94;
constexpr UINT32 kDscModelSizeValue = 0x62000;  // model size 8192, edge factor 6
constexpr UINT32 kDscQuantLimits = 0x98;
constexpr UINT32 kDscQuantLimitsBase = 0x330000;
constexpr UINT32 kDscSlicesChunk = 0xB0;

// PPS transport of eDP and DisplayPort: a secondary data packet in the
// transcoder's packet registers.
constexpr UINT32 kDscPpsHeader = 0x60350;
constexpr UINT32 kDscPpsHeaderValue = 0x007F1000;  // header bytes 00 10 7F 00
constexpr UINT32 kDscPacketControl = 0x60200;
constexpr UINT32 kDscPacketPpsEnable = 1u << 24;
constexpr UINT32 kDscPpsTranscoders = 3;

// DSI: the PPS as a long packet, then compression mode on.
constexpr UINT8 kDscDsiModeOn[2] = {0x01, 0x00};

// Bits per component of a component code (2 = 8, 4 = 10, 8 = 12, 16 = 14,
// 32 = 16); 0 for any other code.
UINT32 DscBitsPerComponent(UINT32 code);

// Fills the derived fields of the output's DscConfig for its active timing:
// component depth, slice count, width and height, rate buffer thresholds
// and the rate-control parameter set. EFI_INVALID_PARAMETER for a slice
// count of 0, a bits per pixel or component without a parameter set, an
// initial offset of 8,192 or more, or (DSI) slices that do not tile the
// line or are too small.
EFI_STATUS DscDeriveConfig(const DisplayOutput* output);
// The rate-control values that follow from the slice geometry.
// EFI_INVALID_PARAMETER for values outside what the PPS can carry.
EFI_STATUS DscComputeRateControl(const DisplayOutput* output);
// The 128-byte picture parameter set (DSC 1.1 layout).
VOID DscBuildPps(const DisplayOutput* output, UINT8 pps[kDscPpsSize]);
// Writes the engine registers of the output's pipe.
VOID DscProgramEngines(const DisplayOutput* output);
// Sends the PPS to the sink. EFI_INVALID_PARAMETER without a PPS.
EFI_STATUS DscSendPps(const DisplayOutput* output, const UINT8* pps);
// Derives, programs and switches on compression for an eDP, DisplayPort or
// DSI output.
EFI_STATUS DscEnable(DisplayOutput* output);
