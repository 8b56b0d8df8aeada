// The compression configuration of an output: what the sink offers and the
// parameters derived from it for the stream the output sends.
#pragma once
#include "uefi/uefi.h"

constexpr UINTN kDscRcBufThreshCount = 14;
constexpr UINTN kDscRcRangeCount = 15;

struct DscConfig {
  UINT8 DscEnabled;  // 1: compression in use
  UINT8 DscVersionMinor;
  UINT8 DscVersionMajor;
  UINT32 RcBlockSizeBits;  // 8192, 32768, 131072 or 524288
  UINT8 RcBufferBlocks;
  UINT8 SliceCountCap;  // 1, 2 or 4 (0: none offered)
  UINT8 LineBufferDepth;
  UINT32 BitsPerComponentCode;  // 2 = 8 bits, 4 = 10, 8 = 12, 16 = 14, 32 = 16
  UINT32 BitsPerPixelX16;
  UINT16 SliceHeightCap;
  UINT8 BlockPredEnable;
  UINT8 RgbCapable;
  UINT32 SliceCount;
  UINT32 SliceWidth;
  UINT32 SliceHeight;
  UINT32 RcQuantIncrLimit1;
  UINT32 RcQuantIncrLimit0;
  UINT32 InitialXmitDelay;
  UINT32 InitialDecDelay;
  UINT32 FirstLineBpgOffset;
  UINT32 InitialOffset;
  UINT32 FlatnessMinQp;
  UINT32 FlatnessMaxQp;
  UINT32 InitialScaleValue;
  UINT32 ScaleDecrementInterval;
  UINT32 ScaleIncrementInterval;
  UINT32 NflBpgOffset;
  UINT32 SliceBpgOffset;
  UINT32 FinalOffset;
  UINT32 SliceChunkSize;
  UINT32 EngineCount;
  UINT32 RcBufThresh[kDscRcBufThreshCount];
  UINT32 RcRange[kDscRcRangeCount][3];  // minimum QP, maximum QP, bpg offset
};
static_assert(sizeof(DscConfig) == 336, "DscConfig is a 336-byte record");
