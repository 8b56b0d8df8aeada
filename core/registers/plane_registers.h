// Registers of the primary planes (plane n's block at kPlaneStride x n), the
// data-buffer share, the pipe scalers (kScalerStride apart) and the legacy
// VGA display.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kPlaneCount = 3;
constexpr UINT32 kPlaneStride = 0x1000;

// Plane control: bit 31 enable, bits 30:28 panel mode, bits 27:23 format,
// bits 1:0 rotation.
constexpr UINT32 kPlaneControl = 0x70180;
constexpr UINT32 kPlaneEnable = 1u << 31;
constexpr UINT32 kPlanePanelModeMask = 0x7u << 28;
constexpr UINT32 kPlanePanelModeEdp = 1u << 28;
constexpr UINT32 kPlaneFormatClear = (1u << 27) | (1u << 25) | (1u << 24) | (1u << 23);
constexpr UINT32 kPlaneFormatXBgr8888 = 1u << 26;  // memory bytes blue, green, red, reserved
constexpr UINT32 kPlaneRotationMask = 0x3;
constexpr UINT32 kPlaneRotation180 = 1u << 1;
constexpr UINT32 kPlaneRotationLow = 1u << 0;

constexpr UINT32 kPlaneOffset = 0x70184;
constexpr UINT32 kPlaneStrideReg = 0x70188;  // units of 64 bytes
constexpr UINT32 kStrideUnitBytes = 64;
constexpr UINT32 kPlaneSize = 0x70190;  // bits 31:16 height - 1, 15:0 width - 1
constexpr UINT32 kPlaneSurface = 0x7019C;
constexpr UINT32 kSurfaceAlignMask = 0xFFF;
constexpr UINT32 kPlaneXOffset = 0x701A4;
constexpr UINT32 kPlaneXOffsetMask = 0xFFFF;
constexpr UINT32 kPlaneAuxControl = 0x701CC;
constexpr UINT32 kPlaneAuxEnable = 1u << 13;

// Watermarks: bit 31 enable, lines from bit 14, blocks below.
constexpr UINT32 kPlaneWatermark0 = 0x70240;
constexpr UINT32 kPlaneWatermark1 = 0x70244;
constexpr UINT32 kPlaneTransitionWatermark = 0x70258;
constexpr UINT32 kWatermarkEnable = 1u << 31;
constexpr UINT32 kWatermarkLinesShift = 14;

// Data-buffer share: bits 15:0 first block, bits 31:16 last block.
constexpr UINT32 kPlaneBufferAllocation = 0x7027C;
constexpr UINT32 kBufferKeepVariant1 = 0xF800F800;
constexpr UINT32 kBufferKeepOther = 0xF000F000;
constexpr UINT32 kBufferShareVariant1[kPlaneCount] = {0x02A90000, 0x055302AA, 0x07FF0554};
constexpr UINT32 kBufferShareOther[kPlaneCount] = {0x07FF0000, 0x03FF0000, 0x07FF0400};
constexpr UINT32 kDataBufferControl = 0x4438C;
constexpr UINT32 kDataBufferControlClear1 = 1u << 31;
constexpr UINT32 kDataBufferControlClear2 = 1u << 30;
constexpr UINT32 kDataBufferControlSet = 0x7u << 26;

constexpr UINT32 kLineBlockBytes = 512;
constexpr UINT32 kLargeLineBlocks = 682;
constexpr UINT32 kDefaultMemoryLatencyUs = 3;
constexpr UINT32 kMemoryLatencyMask = 0xFF;

// Scalers: pipe p's at kScalerStride x p.
constexpr UINT32 kScalerStride = 0x800;
constexpr UINT32 kScalerWindowPosition = 0x68170;
constexpr UINT32 kScalerWindowSize = 0x68174;
constexpr UINT32 kScalerControl = 0x68180;
constexpr UINT32 kScalerEnable = 1u << 31;
constexpr UINT32 kScalerClear1 = 0x3u << 23;
constexpr UINT32 kScalerClear2 = 0x7u << 25;
constexpr UINT32 kScalerClear3 = 1u << 30;
constexpr UINT32 kScalerClear4 = 1u << 29;
constexpr UINT32 kPipeScalerMode = 0x7002C;
constexpr UINT32 kPipeScalerModeBits = (1u << 30) | (1u << 28);

// Legacy VGA: display control bit 31 turns the VGA display off; sequencer
// register 1 bit 5 blanks the screen.
constexpr UINT32 kVgaDisplayControl = 0x41000;
constexpr UINT32 kVgaDisplayDisable = 1u << 31;
constexpr UINT16 kVgaSequencerIndex = 0x3C4;
constexpr UINT16 kVgaSequencerData = 0x3C5;
constexpr UINT8 kVgaClockingModeIndex = 1;
constexpr UINT8 kVgaScreenOff = 1u << 5;
constexpr UINT32 kVgaScreenOffSettleUs = 100;
