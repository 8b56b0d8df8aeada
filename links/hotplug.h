// AUX power of an output's AUX channel, hot-plug detection of ports 0..4
// (port 4 also through its alternate connector), a port's live state, and
// the latched hot-plug event the once-per-second poll looks for.
#pragma once
#include "state/block_index.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

// How port 4's AUX channel is reached (PortRecord AuxKind).
constexpr UINT32 kAuxKindNone = 0;
constexpr UINT32 kAuxKindAlternate = 1;
constexpr UINT32 kAuxKindNative = 3;

// The port whose connection also tells how its AUX channel is reached.
constexpr UINT32 kPortWithAlternateConnector = 4;

// Stall(1) between reads of the state bit, at most this many.
constexpr UINT32 kAuxPowerUpStalls = 600;
constexpr UINT32 kAuxPowerDownSettleUs = 10;
constexpr UINT32 kHotPlugClearPasses = 10;

// Requests the AUX power well of the output's channel and waits for it.
// EFI_DEVICE_ERROR for a channel without a well or when it does not come.
EFI_STATUS PowerUpAux(const DisplayOutput* output);

// Drops the request (without waiting for the state). EFI_DEVICE_ERROR for a
// channel without a well.
EFI_STATUS PowerDownAux(const DisplayOutput* output);

// Enables detection for the output's port and, when the table asks for hot-
// plug polling, unmasks and enables its events.
VOID EnableHotPlugDetect(const DisplayOutput* output);

// EFI_SUCCESS when a display is attached to the output's port,
// EFI_DEVICE_ERROR when not, EFI_INVALID_PARAMETER for a port outside 0..4.
// For port 4 it also records in the PortRecord how the port is reached.
EFI_STATUS IsPortConnected(DisplayOutput* output);

// EFI_SUCCESS when a plug or unplug was latched since the last check (the
// latches are cleared), EFI_NOT_FOUND when none was or when the table turns
// hot-plug polling off (then no register is touched).
EFI_STATUS CheckHotPlugEvent(const BlockIndex* index);
