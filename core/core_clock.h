// The display core clock: reference clocks, the core PLL and divider, the
// variant-1 waveform gate, the derived timer, and the changes the mode-set
// driver asks for.
#pragma once
#include "outputs/display_output.h"  // output kind codes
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

// Fallback when the boot code is in no table.
constexpr UINT32 kFallbackKeyRef24MHz = 648;
constexpr UINT32 kFallbackCodeRef24MHz = 1294;
constexpr UINT32 kFallbackKey = 652;
constexpr UINT32 kFallbackCode = 1304;

// Variant 1 at this key runs the PLL at ratio 34 undivided by the waveform;
// changes from here go through the waveform gate.
constexpr UINT32 kWaveformBaseKeyMHz = 652;

// ACPI display type of an internal panel as the mode-set driver reports it.
constexpr UINT32 kAcpiDisplayTypeInternalPanel = 4;
// DSI bandwidth percentage while the link clock is not raised.
constexpr UINT32 kDsiBandwidthPercentUnraised = 100;

// What the core clock must sustain for one driven output; the mode-set driver
// fills it from the output's timing and kind record.
struct CoreClockDemand {
  UINT32 PixelClockKHz = 0;
  UINT32 OutputKind = 0;       // 1 eDP, 2 HDMI, 3 DisplayPort, 4 DVI, 5 DSI
  UINT32 AcpiDisplayType = 0;  // 3 external, 4 internal panel
  BOOLEAN CompressionEnabled = FALSE;
  UINT32 SlicePerLineSetting = 0;  // of the compression parameters
  UINT32 DsiBandwidthPercent = kDsiBandwidthPercentUnraised;
};

enum class CoreClockTableChoice : UINT32 { VariantTable = 1, WaveformTable = 2 };

// Reference from the strap in kHz; 0 when unsupported (variant 1 needs 38.4).
UINT32 DisplayRefClockKHz();
// Programs the peripheral reference description and PeripheralRefClockKHz.
VOID SetupPeripheralRefClock();
VOID SelectCoreClockTable();
// Frequency key of a code at the current reference (core clock table first,
// then the waveform table); 0 when unknown.
UINT32 CoreClockFrequencyLookup(UINT32 code);
// Code (0 when unknown) and divider select of a key in the selected table.
VOID CoreClockCodeAndDivider(UINT32 keyMHz, UINT32* code, UINT32* dividerSelect);

// Enables the core PLL for CurrentCoreClockMHz and waits for lock.
EFI_STATUS CorePllEnable();
EFI_STATUS CorePllDisable();
VOID UpdateDerivedTimer();

EFI_STATUS CoreClockInit();
EFI_STATUS CoreClockChange(UINT32 keyMHz);
// Smallest key whose clock carries the output's pixel rate; 0 when none does.
UINT32 MinimumCoreClockForOutput(const CoreClockDemand& output, CoreClockTableChoice table);
// Raises or lowers the core clock for the driven outputs (fit) or returns it
// to the boot clock (no fit). Any failure is EFI_DEVICE_ERROR.
EFI_STATUS CoreClockUpdate(BOOLEAN fit, const CoreClockDemand* outputs, UINTN outputCount);
// Variant 1: changes the waveform gate of the running 1,305.6 MHz PLL.
EFI_STATUS CoreClockWaveformChange(const CoreClockDemand* outputs, UINTN outputCount);
