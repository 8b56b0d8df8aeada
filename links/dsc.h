// Display Stream Compression: the pipe's two compression engines and
// switching them off.
#pragma once
#include "outputs/display_output.h"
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
