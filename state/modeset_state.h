// Driver-wide state of the mode programming: the pipe, plane and transcoder
// every register operation of the mode set addresses. The mode-set driver
// sets them before each per-output sequence; they stay as the last sequence
// left them. Plain data with load-time defaults; aggregated in DriverState.
#pragma once
#include "uefi/uefi.h"

// Index values meaning "none".
constexpr UINT32 kNoPipe = 3;
constexpr UINT32 kNoPlane = 3;
constexpr UINT32 kNoTranscoder = 7;
constexpr UINT32 kNoPll = 14;

struct DisplayOutput;

// Two output slots: slot i is lit on pipe i (pipes i and i + 1 for a tiled
// display).
constexpr UINT32 kOutputSlotCount = 2;

struct ModesetState {
  UINT32 CurrentPipe = kNoPipe;
  UINT32 CurrentPlane = kNoPlane;
  UINT32 CurrentTranscoder = kNoTranscoder;
  // The pair of the running mode set, emptied slot by slot as it is processed
  // (the core clock update reads it).
  DisplayOutput* RequestedOutputs[kOutputSlotCount] = {};
  // The outputs currently lit; a tiled display's partner is reached through
  // the slot output's TilePartner.
  DisplayOutput* ActiveOutputs[kOutputSlotCount] = {};
  // The previous request, whatever its outcome.
  UINT32 LastWidth = 0;
  UINT32 LastHeight = 0;
  UINT32 LastArrangement = 0;
};
