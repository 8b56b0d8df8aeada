// The enable and disable sequences of each output kind, run by the mode-set
// driver with the output's pipe, plane and transcoder current. Their order is
// part of the contract with the hardware.
#pragma once
#include "state/display_output.h"
#include "state/mode_request.h"
#include "uefi/uefi.h"

// The disables return FALSE when they stopped at a port buffer that did not
// go idle: what lies behind it (port power, PLL, panel power) is still on.
EFI_STATUS EnableHdmiDvi(DisplayOutput* output, const ModeRequest* request);
BOOLEAN DisableHdmiDvi(DisplayOutput* output);


EFI_STATUS EnableDp(DisplayOutput* output, const ModeRequest* request);
BOOLEAN DisableDp(DisplayOutput* output, const ModeRequest* request);
EFI_STATUS EnableEdp(DisplayOutput* output, const ModeRequest* request);
BOOLEAN DisableEdp(DisplayOutput* output);

// Compression control of a segmented panel's engine.
constexpr UINT32 kSegmentedPanelControl = 0x78000;
constexpr UINT32 kSegmentedPanelKeep = 0x3EF0FFFF;
constexpr UINT32 kSegmentedPanelOverlapShift = 16;
constexpr UINT32 kSegmentedPanelEnable = 1u << 31;

// The sink's decompression switch.
constexpr UINT32 kDpcdDscEnable = 0x160;
constexpr UINT8 kDpcdDscEnableBit = 0x01;
// eDP panel self refresh setup time, DPCD 0x071 bits 3:1.
constexpr UINT32 kDpcdPsrCapabilities = 0x071;

// Link rates (kHz) of the link-rate codes 6, 10, 20 and 30; 0 for another
// code.
UINT32 LinkRateOfCode(UINT8 code);
BOOLEAN EdpLinkRateSupported(UINT32 rateKHz);
// The first link-rate table entry that carries the timing; 8 for none.
UINT8 ChooseEdpRateIndex(const DisplayOutput* output);
// Refuses panel self refresh (PsrVersion 0) when the timing leaves too little
// time for the panel's setup.
VOID CheckPsrSetupTime(DisplayOutput* output, UINT32 symbolClockKHz, UINT32 laneCount);
VOID SetSinkCompression(const DisplayOutput* output, BOOLEAN on);

// Makes the output's hardware assignment current for the register operations.
VOID MakeOutputCurrent(const DisplayOutput* output);

// Powers the panel, runs its power-on sequences and checks the link clock;
// the DSI host programming that would light the panel does not exist, so
// the I/O is powered up and down again and the result is EFI_DEVICE_ERROR
// (or the failure met on the way). The panel is left powered off.
EFI_STATUS DsiEnable(DisplayOutput* output);
EFI_STATUS DsiDisable(DisplayOutput* output);
