// Backlight of built-in panels: the display engine's PWM generators, the
// VESA eDP backlight registers over AUX, the luminance target over AUX, the
// capability probes that choose between them, and the backlight steps of
// the eDP enable and disable sequences.
#pragma once
#include "config_table/panel_records.h"
#include "state/display_output.h"
#include "uefi/uefi.h"

// PWM generator of panel index 0 and 1: control, period, duty.
constexpr UINT32 kPwm0Control = 0xC8250;
constexpr UINT32 kPwm1Control = 0xC8350;
constexpr UINT32 kPwmPeriodOffset = 4;  // reference-clock cycles
constexpr UINT32 kPwmDutyOffset = 8;    // high time in reference-clock cycles
constexpr UINT32 kPwmControlEnable = 1u << 31;
constexpr UINT32 kPwmControlInvert = 1u << 29;

constexpr UINT8 kBacklightControlBySystem = 2;
constexpr UINT8 kBacklightPolarityInverted = 4;
constexpr UINT8 kBacklightMethodNotSwitched = 4;
constexpr UINT8 kBacklightMethodAux = 5;
constexpr UINT8 kBacklightMethodLuminance = 6;

// eDP backlight DPCD registers.
constexpr UINT32 kDpcdEdpGeneralCap1 = 0x701;
constexpr UINT32 kDpcdEdpBacklightCap = 0x702;
constexpr UINT32 kDpcdEdpGeneralCap2 = 0x703;
constexpr UINT32 kDpcdEdpDisplayControl = 0x720;
constexpr UINT32 kDpcdEdpBacklightMode = 0x721;
constexpr UINT32 kDpcdEdpBrightness = 0x722;
constexpr UINT32 kDpcdEdpPwmBits = 0x724;
constexpr UINT32 kDpcdEdpPwmBitsMin = 0x725;
constexpr UINT32 kDpcdEdpPwmBitsMax = 0x726;
constexpr UINT32 kDpcdEdpFrequency = 0x728;
constexpr UINT32 kDpcdEdpFrequencyMin = 0x72A;
constexpr UINT32 kDpcdEdpFrequencyMax = 0x72D;
constexpr UINT32 kDpcdLuminanceCaps = 0x340;
constexpr UINT32 kDpcdLuminanceEnable = 0x344;
constexpr UINT32 kDpcdLuminanceTarget = 0x354;

constexpr UINT8 kEdpCapBacklightAdjust = 1u << 0;   // 0x701
constexpr UINT8 kEdpCapBacklightAuxEnable = 1u << 2;  // 0x701
constexpr UINT8 kEdpCapSetPower = 1u << 7;           // 0x701
constexpr UINT8 kEdpCapBrightnessAux = 1u << 1;     // 0x702
constexpr UINT8 kEdpCapBrightnessTwoBytes = 1u << 2;  // 0x702
constexpr UINT8 kEdpCapFrequencyAux = 1u << 5;      // 0x702
constexpr UINT8 kEdpCapAlignShift = 1;              // 0x703 bits 2..1
constexpr UINT8 kEdpCapAlignMask = 0x3;
constexpr UINT8 kEdpAlignLeft16 = 1;
constexpr UINT8 kEdpDisplayBacklightOn = 1u << 0;  // 0x720
constexpr UINT8 kEdpModePwmPin = 1u << 0;          // 0x721
constexpr UINT8 kEdpModeAuxBrightness = 1u << 1;   // 0x721
constexpr UINT8 kEdpModeFrequencySet = 1u << 3;    // 0x721
constexpr UINT8 kEdpPwmBitsMask = 0x1F;            // 0x725, 0x726
constexpr UINT8 kLuminanceReadyByte1 = 1u << 4;    // 0x341
constexpr UINT8 kLuminanceReadyByte2 = 1u << 0;    // 0x342
constexpr UINT8 kLuminanceEnableValue = 0x10;

constexpr UINT32 kEdpFrequencyBaseHz = 27000000;
constexpr UINT32 kLuminanceStepUs = 1000;
constexpr UINT32 kMilliUnitsPerUnit = 1000;
constexpr UINT32 kPwmEnableSettleUsHz = 1100000;  // one period plus 10 %
constexpr UINT32 kPwmPeriodUsHz = 1000000;


// Period and duty of the panel's PWM for BrightnessLevel.
VOID PwmSetLevel(const PanelRecord* panel);
// Runs the PWM and waits one period plus 10 %.
VOID PwmEnable(const PanelRecord* panel);
// Drives duty 0 for one period, then stops the PWM; BrightnessLevel is kept.
VOID PwmDisable(PanelRecord* panel);

// Applies BrightnessLevel by BacklightMethod. AUX failures of the reads and
// writes that set the brightness are returned; the closing read-back of
// DPCD 0x722 is not judged.
EFI_STATUS PanelSetBrightness(PanelRecord* panel);

// Reads the VESA backlight capabilities, chooses the brightness bit count
// and frequency divider into the panel record, and hands brightness control
// to AUX.
EFI_STATUS EdpProbeAuxBacklight(DisplayOutput* output);

// With LuminanceOption: waits up to BacklightValue µs for the luminance
// interface and switches the panel to it (BacklightMethod 6).
VOID EdpProbeLuminance(DisplayOutput* output);

// End of the eDP enable sequence: brightness, PWM and backlight on. A
// brightness the panel refuses does not keep the backlight dark and is not
// reported; the result is that of switching the backlight on over DPCD 0x720.
EFI_STATUS EdpBacklightOn(DisplayOutput* output);
// Start of the eDP disable sequence: backlight off, PWM off, and the wait
// before the port may be shut down.
EFI_STATUS EdpBacklightOff(DisplayOutput* output);
