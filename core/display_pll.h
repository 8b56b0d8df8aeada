// Port PLLs: each port's PLL block programmed from a parameter row for a link
// rate (eDP, DisplayPort) or pixel clock (HDMI, DVI), switched on and off
// through its selector's enable register inside the power level handshake.
#pragma once
#include "core/display_pll_enable.h"
#include "uefi/uefi.h"

struct DisplayOutput;

// Port n (0..4) has its block at base + stride x n; other ports use port 0's.
constexpr UINT32 kPortPllBlockBase = 0x168000;
constexpr UINT32 kPortPllBlockStride = 0x1000;
constexpr UINT32 kPortPllBlockPorts = 5;
// Block register +0x4: bit 31 powers the PLL; bits 0 and 9 are cleared before
// programming. Block register +0x8: bit 30 is set whenever it is programmed.
constexpr UINT32 kPortPllPowerRequest = 1u << 31;
constexpr UINT32 kPortPllPreProgramClear0 = 1u << 0;
constexpr UINT32 kPortPllPreProgramClear9 = 1u << 9;
constexpr UINT32 kPortPllReg8ProgramBit = 1u << 30;

constexpr UINT32 kPllLockPauseUs = 50;
constexpr UINT32 kPllLockMaxPauses = 10002;
constexpr UINT32 kPllUnlockPauseUs = 10;
constexpr UINT32 kPllUnlockMaxPauses = 22;

// Table choice bits: kind (1 eDP, 2 HDMI/DVI, 0 DP), +4 spread, +8 alternate AUX.
constexpr UINT32 kPllTableBitsEdp = 1;
constexpr UINT32 kPllTableBitsHdmi = 2;
constexpr UINT32 kPllTableBitsSpread = 4;
constexpr UINT32 kPllTableBitsAlternate = 8;

// What the programming of a port PLL depends on.
struct PortPllRequest {
  UINT32 PortNumber;
  UINT32 OutputKind;
  UINT8 SpreadFlag;
  UINT32 AuxKind;
  UINT32 RateKey;  // link rate kHz (eDP, DP) or pixel clock kHz (HDMI, DVI)
};

UINT32 PortPllBlock(UINT32 portNumber);
// 1..5 for ports 0..4, else 0.
UINT32 DisplayPllSelectorOfPort(UINT32 portNumber);

// Writes the row for the request into the port's block. EFI_DEVICE_ERROR for
// an unsupported kind, rate, pixel clock or table combination; then no enable
// register is touched (bits 0 and 9 of +0x4 may already be cleared).
EFI_STATUS ProgramPortPll(const PortPllRequest& request);

// The request from an output: kind, port and, from its kind record, the
// spread flag and AuxKind. EFI_DEVICE_ERROR without a kind record.
EFI_STATUS PortPllRequestOf(const DisplayOutput* output, UINT32 rateKey, PortPllRequest* request);

// Power level request, programming and, for selectors 1..5, the switch-on
// with its lock wait (up to 10,002 pauses of 50 µs; a PLL that does not lock
// is not reported), then the notification, which is sent for an output
// without a PLL too. A programming failure returns before the notification.
EFI_STATUS DisplayPllEnable(const DisplayOutput* output, UINT32 rateKey);
// EFI_INVALID_PARAMETER for a selector outside 1..5; EFI_TIMEOUT when lock
// stays reported after 22 pauses of 10 µs (no notification then).
EFI_STATUS DisplayPllDisable(const DisplayOutput* output);
