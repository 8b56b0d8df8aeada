// Registers of the display core clock: reference straps, the core clock
// control, the core PLL, the variant-1 waveform gate and the derived timer.
#pragma once
#include "uefi/uefi.h"

// Display reference clock strap, bits 31:29: 0 = 24 MHz, 1 = 19.2 MHz,
// 2 = 38.4 MHz.
constexpr UINT32 kDisplayRefClockStrap = 0x51004;
constexpr UINT32 kDisplayRefClockStrapShift = 29;
constexpr UINT32 kDisplayRefClockStrapMask = 0x7;

// Peripheral reference strap (variants 2 and 3): bit 8 set = 24 MHz.
constexpr UINT32 kPeripheralRefClockStrap = 0xC2014;
constexpr UINT32 kPeripheralRefClockStrap24MHz = 1u << 8;
// Peripheral reference description: bits 25:16 integer MHz, 13:11 fraction
// numerator, 29:26 fraction denominator minus one.
constexpr UINT32 kPeripheralRefClock = 0xC6204;
constexpr UINT32 kPeripheralRefClockFieldsMask = 0x3FFF3800;
constexpr UINT32 PeripheralRefClockFields(UINT32 mhz, UINT32 numerator, UINT32 denominatorMinusOne) {
  return (mhz << 16) | (numerator << 11) | (denominatorMinusOne << 26);
}

// Core clock control: bits 10:0 frequency code, 21:19 written as 7 with every
// change, 23:22 divider select (PLL output / 2, / 3, / 4).
constexpr UINT32 kCoreClockControl = 0x46000;
constexpr UINT32 kCoreClockCodeMask = 0x7FF;
constexpr UINT32 kCoreClockChangeField = 0x00380000;
constexpr UINT32 kCoreClockDividerMask = 0x00C00000;
constexpr UINT32 kCoreClockDivideBy2 = 0x000000;
constexpr UINT32 kCoreClockDivideBy3 = 0x400000;
constexpr UINT32 kCoreClockDivideBy4 = 0x800000;

// Frequency code kept for later loads (bits 10:0; other bits preserved).
constexpr UINT32 kBootCoreClockCode = 0x4F018;

// Core PLL: bits 7:0 ratio to the reference, 31 enable, 30 locked.
constexpr UINT32 kCorePll = 0x46070;
constexpr UINT32 kCorePllRatioMask = 0xFF;
constexpr UINT32 kCorePllEnable = 1u << 31;
constexpr UINT32 kCorePllLocked = 1u << 30;
constexpr UINT32 kCorePllLockBudgetUs = 200;
constexpr UINT32 kCorePllLockStepUs = 10;
constexpr UINT32 kCorePllRelaxedSettleUs = 500000;

// Core clock waveform (variant 1): bits 15:0 the pulse pattern, 31 enable.
constexpr UINT32 kCoreClockWaveform = 0x46008;
constexpr UINT32 kCoreClockWaveformPatternMask = 0xFFFF;
constexpr UINT32 kCoreClockWaveformEnable = 1u << 31;

// Derived timer: numerator (bits 23:0 = 60, bit 31 enable) and denominator
// (bits 23:0 = 2.5 x core clock MHz).
constexpr UINT32 kDerivedTimerNumerator = 0x65EA0;
constexpr UINT32 kDerivedTimerDenominator = 0x65EA4;
constexpr UINT32 kDerivedTimerValueMask = 0x00FFFFFF;
constexpr UINT32 kDerivedTimerEnable = 1u << 31;
constexpr UINT32 kDerivedTimerNumeratorValue = 60;
