// Registers of the transcoder timing generators and the pipes: timing, source
// size, M/N, colour depth, line time, vertical-blank events, enable and tiled
// display joining. Transcoder t's block is at kTranscoderStride x t, pipe p's
// at kPipeStride x p.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kTranscoderCount = 4;
constexpr UINT32 kPipeCount = 3;
constexpr UINT32 kTranscoderStride = 0x1000;
constexpr UINT32 kPipeStride = 0x1000;

// Timing: bits 15:0 first value - 1, bits 31:16 second value - 1.
constexpr UINT32 kTransHTotal = 0x60000;
constexpr UINT32 kTransHBlank = 0x60004;
constexpr UINT32 kTransHSync = 0x60008;
constexpr UINT32 kTransVTotal = 0x6000C;
constexpr UINT32 kTransVBlank = 0x60010;
constexpr UINT32 kTransVSync = 0x60014;
constexpr UINT32 kTimingHighShift = 16;
// Indexed by the pipe: bits 31:16 width - 1, bits 15:0 height - 1.
constexpr UINT32 kPipeSourceSize = 0x6001C;
constexpr UINT32 kTransVSyncShift = 0x60028;

// DisplayPort M/N.
constexpr UINT32 kTransDataM = 0x60030;
constexpr UINT32 kTransDataN = 0x60034;
constexpr UINT32 kTransLinkM = 0x60040;
constexpr UINT32 kTransLinkN = 0x60044;
constexpr UINT32 kDataMTransferUnit = 0x7E000000;  // bits 30:25: transfer unit 64
constexpr UINT32 kDataNValue = 0x800000;
constexpr UINT32 kLinkNValue = 0x80000;
constexpr UINT32 kLinkMShift = 19;
constexpr UINT32 kDataMShift = 23;
constexpr UINT32 kDataMPostShift = 3;

// Main stream attribute misc: bits 7:5 depth, bit 0 synchronous clock.
constexpr UINT32 kTransMsaMisc = 0x60410;
constexpr UINT32 kMsaDepthShift = 5;
constexpr UINT32 kMsaDepthMask = 0x7u << kMsaDepthShift;
constexpr UINT32 kMsaSynchronousClock = 1u << 0;

// Transcoder configuration (transcoder-indexed inside the pipe range).
constexpr UINT32 kTransConf = 0x70008;
constexpr UINT32 kTransConfEnable = 1u << 31;
constexpr UINT32 kTransConfActive = 1u << 30;
constexpr UINT32 kTransConfScanModeMask = 0x3u << 21;
constexpr UINT32 kTransConfInterlaced = 1u << 21;

constexpr UINT32 kPipeAuxControl = 0x70028;
constexpr UINT32 kPipeAuxControlEdpBit = 1u << 13;

// Pipe misc: bits 7:5 depth, bit 4 dither, bits 3:2 dither type.
constexpr UINT32 kPipeMisc = 0x70030;
constexpr UINT32 kPipeMiscDepthShift = 5;
constexpr UINT32 kPipeMiscDepthMask = 0x7u << kPipeMiscDepthShift;
constexpr UINT32 kPipeMiscDither = 1u << 4;
constexpr UINT32 kPipeMiscDitherType = 0x3u << 2;

constexpr UINT32 kPipeTuning = 0x7003C;
constexpr UINT32 kPipeTuningClear1 = (1u << 0) | (1u << 1) | (1u << 3);
constexpr UINT32 kPipeTuningSet1 = 1u << 2;
constexpr UINT32 kPipeTuningClear2 = 1u << 14;
constexpr UINT32 kPipeTuningSet2 = 1u << 15;
constexpr UINT32 kPipeTuningClear3 = (1u << 8) | (1u << 9) | (1u << 12);
constexpr UINT32 kPipeTuningSet3 = (1u << 10) | (1u << 11);

// Pipe joining: bit 28 not the top-left tile; bits 26:24 joined pipes.
constexpr UINT32 kPipeJoin = 0x70060;
constexpr UINT32 kPipeJoinMask = 0x3Fu << 24;
constexpr UINT32 kPipeJoinSecondTile = 1u << 28;
constexpr UINT32 kPipeJoinPipes01 = 0x3u << 24;
constexpr UINT32 kPipeJoinPipes12 = 0x3u << 25;

// Line time of pipe p at kLineTime + 4 x p: bits 8:0 in 1/8 µs.
constexpr UINT32 kLineTime = 0x45270;
constexpr UINT32 kLineTimeStride = 4;
constexpr UINT32 kLineTimeMask = 0x1FF;

// Pipe events of pipe p at + 0x10 x p; bit 0 vertical blank.
constexpr UINT32 kPipeEventMask = 0x44404;
constexpr UINT32 kPipeEventStatus = 0x44408;
constexpr UINT32 kPipeEventStride = 0x10;
constexpr UINT32 kPipeEventVblank = 1u << 0;
constexpr UINT32 kVblankPollStepUs = 1000;
constexpr UINT32 kVblankBudgetUs = 500000;

// Transcoder option register of t; bit 18 with panel self refresh 2.
constexpr UINT32 kTransOption[kTranscoderCount] = {0x420C0, 0x420C4, 0x420C8, 0x420D8};
constexpr UINT32 kTransOptionPsr2 = 1u << 18;

constexpr UINT32 kSharedTimingControl = 0x6FA88;
constexpr UINT32 kSharedTimingEnable = 1u << 31;

// Transcoder function control 2: bits 2:0 synchronise to t + 1, bit 3 shared
// timing control, bit 4 synchronisation enable.
constexpr UINT32 kTransFuncCtl2 = 0x60404;
constexpr UINT32 kFuncCtl2SyncMask = 0x7;
constexpr UINT32 kFuncCtl2SharedTiming = 1u << 3;
constexpr UINT32 kFuncCtl2SyncEnable = 1u << 4;

// InfoFrame control (written 0 when the transcoder stops).
constexpr UINT32 kInfoFrameControl = 0x60200;

constexpr UINT32 kTransDisablePollStepUs = 1000;
constexpr UINT32 kTransDisablePolls = 40;

inline UINT32 TranscoderReg(UINT32 base, UINT32 t) { return base + kTranscoderStride * t; }
inline UINT32 PipeReg(UINT32 base, UINT32 p) { return base + kPipeStride * p; }
