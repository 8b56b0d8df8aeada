// Transcoder timing and pipe programming for the current pipe and transcoder
// (ModesetState): timing registers, source size, DisplayPort M/N, colour
// depth, line time, vertical-blank wait, enable and disable, and the joining
// and synchronisation of the two halves of a tiled display. An operation whose
// current index is out of range writes nothing.
#pragma once
#include "state/display_timing.h"
#include "state/mode_request.h"
#include "uefi/uefi.h"

struct DisplayOutput;

VOID ProgramTranscoderTiming(const DisplayOutput* output, const DisplayTiming* timing);
VOID ProgramPipeSourceSize(const DisplayOutput* output, const ModeRequest* request);
// Data and link M/N of a stream of `bitsPerPixel` at `pixelClockKHz` over
// `laneCount` lanes at `symbolClockKHz`. Nothing is written for 0 lanes or
// a 0 symbol clock (there is no link to describe).
VOID ProgramLinkMN(const DisplayOutput* output, UINT32 pixelClockKHz, UINT32 symbolClockKHz, UINT32 laneCount,
                   UINT32 bitsPerPixel);
VOID SetPipeColorDepth(UINT32 depthCode);
VOID SetStreamAttributeDepth(UINT32 depthCode);
VOID ApplyPipeTuning();
VOID SetLineTime(const DisplayOutput* output);
VOID UnmaskVblankEvent();
// EFI_TIMEOUT when no vertical blank comes within 500 ms,
// EFI_INVALID_PARAMETER for a pipe above 2.
EFI_STATUS WaitForVblank();
VOID EnableTranscoder();
VOID DisableTranscoder();
VOID SetPipeJoining(const DisplayOutput* output, BOOLEAN enable);
VOID SetTranscoderPortSync(const DisplayOutput* output);

// The horizontal tile count of a valid tile identity, else 0.
UINT32 HorizontalTileCount(const DisplayOutput* output);
// Whether the output's valid tile identity places it elsewhere than top-left.
BOOLEAN IsSecondTile(const DisplayOutput* output);
