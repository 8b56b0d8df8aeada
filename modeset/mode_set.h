// The mode-set driver: the one entry through which a resolution reaches the
// hardware. It compares a request with what is lit, switches off what
// changes, asks for a core clock, clears the framebuffer, gives each output
// its pipe, plane, transcoder and PLL, and runs the enable sequence of the
// output's kind (or reprograms plane, pipe source and scaler alone when only
// the resolution changes).
#pragma once
#include "state/display_output.h"
#include "state/mode_request.h"
#include "uefi/uefi.h"

// Display capability: fused-off pipes.
constexpr UINT32 kDisplayCapability = 0x51000;
constexpr UINT32 kPipe0Fused = 1u << 30;
constexpr UINT32 kPipe1Fused = 1u << 21;
constexpr UINT32 kPipe2Fused = 1u << 28;

// A request of 0 x 0 switches the pair's outputs off.
EFI_STATUS SetDisplayMode(OutputPair* pair, const ModeRequest* request);

// EFI_DEVICE_ERROR without an output, for an unknown kind (after recording
// the output as active) and for any failure of the kind's sequence.
EFI_STATUS EnableOutput(DisplayOutput* output, const ModeRequest* request);
// Always EFI_SUCCESS.
EFI_STATUS DisableOutput(DisplayOutput* output, const ModeRequest* request);
// For an output that stays lit: plane, pipe source and scaler only.
VOID ChangeResolution(DisplayOutput* output, const ModeRequest* request);

BOOLEAN IsPipeAvailable(UINT32 pipe);

// Bytes of the framebuffer a request covers: the stride (rounded up to 64
// bytes) times the height, in 64 bits.
UINT64 RequestFramebufferBytes(UINT32 width, UINT32 height, UINT32 bytesPerPixel);
