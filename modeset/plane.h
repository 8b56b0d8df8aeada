// The primary plane of the current plane index (ModesetState): its layout over
// the framebuffer, size, surface, data-buffer share, watermarks, enable and
// disable (which also turns the legacy VGA display off).
#pragma once
#include "state/mode_request.h"
#include "uefi/uefi.h"

struct DisplayOutput;

// Line time and watermark values of the output, from its own timing.
VOID ComputeLineTimeAndWatermarks(DisplayOutput* output, const ModeRequest* request);
VOID AllocatePlaneBuffer();
VOID ProgramPlaneLayout(const DisplayOutput* output, const ModeRequest* request);
VOID ProgramPlaneSize(const DisplayOutput* output, const ModeRequest* request);
VOID SetTilePlaneOffset(const DisplayOutput* output, const ModeRequest* request);
VOID ArmPlaneSurface();
// The status of the vertical-blank wait that makes the plane live.
EFI_STATUS EnablePlane(const DisplayOutput* output);
VOID DisablePlane();

// Plane stride in 64-byte units for `width` pixels of `bytesPerPixel`.
UINT32 PlaneStrideUnits(UINT32 width, UINT32 bytesPerPixel);

VOID EnableScaler(const DisplayOutput* output);
VOID DisableScaler();
