// The power level handshake with the firmware that brackets every core clock
// and display PLL change: a request before (retried until granted) and a
// notification after.
#pragma once
#include "uefi/uefi.h"

constexpr UINT32 kPowerLevelGranted = 1u << 0;
constexpr UINT32 kPowerLevelRequestBudgetUs = 3000;
constexpr UINT32 kPowerLevelAttemptTimeoutUs = 150;
constexpr UINT32 kPowerLevelRetryPauseUs = 10;
constexpr UINT32 kPowerLevelNotifyTimeoutUs = 2000;

// Variant-1 word layout: bit 27 marks a frequency announcement, bits 25:16
// the rounded MHz, bits 1:0 the level.
constexpr UINT32 kPowerLevelFrequencyFlag = 1u << 27;
constexpr UINT32 kPowerLevelMHzShift = 16;
constexpr UINT32 kPowerLevelMHzMask = 0x3FF;
constexpr UINT32 kPowerLevelLevelMask = 0x3;
constexpr UINT32 kPowerLevelPreChangeVariant1 = 0x08000003u;
constexpr UINT32 kPowerLevelPreChangeOther = 3;
constexpr UINT32 kPowerLevelOffKeyMHz = 39;
constexpr UINT32 kPowerLevelOffWordVariant1 = 0x08270000u;

enum class PowerLevelWordKind : UINT32 { PreChange = 0, PostChange = 1 };

// Level 0..3 the display needs right now (core clock, and on variant 1 the
// display PLLs).
UINT32 RequiredPowerLevel();
UINT32 PowerLevelDataWord(PowerLevelWordKind kind, UINT32 keyMHz);
// EFI_DEVICE_ERROR when the mailbox does not answer or the firmware keeps
// refusing for the 3,000 µs budget.
EFI_STATUS PowerLevelRequest(UINT32 dataWord);
// One transaction; the result is informational.
EFI_STATUS PowerLevelNotification(UINT32 dataWord);
