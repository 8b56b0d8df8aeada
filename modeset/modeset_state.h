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

struct ModesetState {
  UINT32 CurrentPipe = kNoPipe;
  UINT32 CurrentPlane = kNoPlane;
  UINT32 CurrentTranscoder = kNoTranscoder;
};
