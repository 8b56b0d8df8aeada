// Display core bring-up and shutdown: the firmware-ready handshake, power
// domains, data buffer and core clock in the order the hardware needs them.
#pragma once
#include "uefi/uefi.h"

// Firmware status: bits 1:0 the state (0 not yet reported, 1 and 2 running,
// 3 failed), bit 8 a failure flag.
constexpr UINT32 kFirmwareStatus = 0x373C68;
constexpr UINT32 kFirmwareStatusStateMask = 0x3;
constexpr UINT32 kFirmwareStatusFailure = 1u << 8;
// Bit 9 set: the display engine is present.
constexpr UINT32 kDisplayPresence = 0x10100C;
constexpr UINT32 kDisplayPresent = 1u << 9;

// Registers the core bring-up sequence switches on before the first domain.
constexpr UINT32 kCoreBringUpControl = 0x46408;
constexpr UINT32 kCoreBringUpControlBit = 1u << 4;
constexpr UINT32 kCoreEventMask = 0x4421C;
constexpr UINT32 kCoreEventMaskAll = 0xFFFFFFFFu;
constexpr UINT32 kDisplayControl = 0xC2000;
constexpr UINT32 kDisplayControlEdpProbed = 1u << 0;  // set by the eDP probe of an unlit port
constexpr UINT32 kDisplayControlVariant5Bits = 0x07808000;  // bits 15, 23..26
constexpr UINT32 kCoreBringUpEnable = 0x46538;
constexpr UINT32 kCoreBringUpEnableBit = 1u << 31;

// Left in their reset state by shutdown: port buffer control and port PHY
// enables.
constexpr UINT32 kShutdownPortBufferControls[4] = {0x64C00, 0x64C04, 0x64C08, 0x64C0C};
constexpr UINT32 kShutdownPortBufferBit = 1u << 23;
constexpr UINT32 kShutdownPhyControls[4] = {0x162100, 0x6C100, 0x160100, 0x161100};
constexpr UINT32 kShutdownPhyEnable = 1u << 31;

// Power level words sent around bring-up and shutdown (required level in
// bits 1:0).
constexpr UINT32 kPowerLevelBringUpWord = 0xB0000000u;
constexpr UINT32 kPowerLevelShutdownWord = 0x80000000u;
// Frequency key announced once the core PLL is off; the clock then runs at
// the reference.
constexpr UINT32 kCoreClockOffKeyMHz = 39;
constexpr UINT32 kCoreClockAfterShutdownMHz = 24;

// Waits until the display firmware reports ready. EFI_DEVICE_ERROR when the
// firmware reports failure or stays silent for the whole budget (both
// tolerated under RelaxedHardwareMode).
EFI_STATUS WaitForFirmwareReady();

// Powers and clocks the display core. EFI_SUCCESS with DisplayUnavailable set
// when the engine is absent or switched off by the configuration table;
// EFI_DEVICE_ERROR for every failure (earlier steps are not undone).
EFI_STATUS DisplayCoreBringUp();

// Switches the display core off again; a failing step aborts with its status.
EFI_STATUS DisplayCoreShutdown();

// The core bring-up sequence (domain 0, core clock, domains 2, 1, 3, 4, data
// buffer and tuning); exposed for tests.
EFI_STATUS CoreBringUpSequence();
// Memory latency and final queries with one shared 2,000 µs budget; the final
// query's outcome is the result.
EFI_STATUS RunFirmwareQueries();
