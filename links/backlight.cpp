/*
 * Sets a built-in panel's brightness and switches its backlight. BacklightMethod in the
 * PanelRecord picks the route: the PWM registers, the eDP brightness registers over AUX, or a
 * luminance target over AUX. The two probes store what the panel supports in that record, and the
 * later brightness and on/off calls act on the stored values, so a probe has to come first for the
 * AUX routes. Switching on goes brightness, PWM, then backlight; switching off goes backlight,
 * then PWM, with the panel's delays between the steps.
 */
#include "links/backlight.h"

#include "core/register_access.h"
#include "links/aux_channel.h"
#include "links/panel_power.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kPwmControls[] = {kPwm0Control, kPwm1Control};
constexpr UINT32 kEdpFrequencyBytes = 3;
constexpr UINT32 kLuminanceCapsBytes = 3;
constexpr UINT32 kLuminanceTargetBytes = 4;
constexpr UINT32 kBrightnessRegisterBits = 16;

// The PWM block the panel drives, or 0 when the system does not control its
// backlight.
UINT32 PwmControlOf(const PanelRecord* panel) {
  // 0 serves as "no PWM block", and PwmSetLevel, PwmEnable and PwmDisable test for it before they
  // touch a register.
  if (panel == nullptr || panel->BacklightControl != kBacklightControlBySystem) return 0;
  if (panel->PanelIndex >= sizeof(kPwmControls) / sizeof(kPwmControls[0])) return 0;
  return kPwmControls[panel->PanelIndex];
}

// level / max of `full`; a zero range maps every level to 0.
UINT64 Scale(UINT64 full, UINT32 level, UINT32 max) { return max == 0 ? 0 : full * level / max; }

EFI_STATUS DpcdRead(const PanelRecord* panel, UINT32 address, UINT32 length, UINT8* buffer) {
  return AuxRead(panel->AuxChannel, address, kAuxRequestNative, length, 0, buffer);
}
EFI_STATUS DpcdWrite(const PanelRecord* panel, UINT32 address, UINT32 length, const UINT8* buffer) {
  return AuxWrite(panel->AuxChannel, address, kAuxRequestNative, length, 0, buffer);
}
// Bits outside both masks keep the value just read. The set mask is applied last, so a bit in both
// masks ends up set. If the read fails, nothing is written.
EFI_STATUS DpcdUpdate(const PanelRecord* panel, UINT32 address, UINT8 clearBits, UINT8 setBits) {
  UINT8 value = 0;
  EFI_STATUS status = DpcdRead(panel, address, 1, &value);
  if (status != EFI_SUCCESS) return status;
  value = (UINT8)((value & ~clearBits) | setBits);
  return DpcdWrite(panel, address, 1, &value);
}

EFI_STATUS SetAuxBrightness(const PanelRecord* panel) {
  // A panel that does not take its brightness over AUX counts as success, with no AUX traffic.
  if (!panel->AuxBrightnessSet) return EFI_SUCCESS;
  const UINT32 bits = panel->AuxPwmBits;
  // Shifting a 64-bit value by 64 or more is undefined in C++, so that range has its own case. For
  // 10 bits the full scale is 1023, and level 50 of 100 gives 511.
  const UINT64 full = bits >= 64 ? ~0ull : (1ull << bits) - 1;
  UINT16 value = (UINT16)Scale(full, panel->BrightnessLevel, panel->BrightnessMax);

  UINT8 caps = 0;
  EFI_STATUS status = DpcdRead(panel, kDpcdEdpBacklightCap, 1, &caps);
  if (status != EFI_SUCCESS) return status;
  // Left alignment moves the value to the top of the 16-bit register: 511 at 10 bits is shifted by
  // 6 and becomes 0x7FC0.
  const BOOLEAN leftAligned = panel->AuxBrightnessAlign == kEdpAlignLeft16;
  // The register is 16 bits wide: a count of 16 or more has nothing to shift.
  if (leftAligned && bits < kBrightnessRegisterBits) value = (UINT16)(value << (kBrightnessRegisterBits - bits));

  // The register pair takes the high byte first, at kDpcdEdpBrightness, and the low byte at the
  // next address.
  const UINT8 high = (UINT8)(value >> 8), low = (UINT8)value;
  if ((caps & kEdpCapBrightnessTwoBytes) && bits > 8) {
    const UINT8 bytes[2] = {high, low};
    status = DpcdWrite(panel, kDpcdEdpBrightness, 2, bytes);
  } else {
    // A value of 8 bits or fewer fits in one byte: the high byte when it was shifted left,
    // otherwise the low byte.
    const UINT8 byte = leftAligned ? high : low;
    status = DpcdWrite(panel, kDpcdEdpBrightness, 1, &byte);
  }
  if (status != EFI_SUCCESS) return status;

  const UINT8 bitCount = panel->AuxPwmBits;
  status = DpcdWrite(panel, kDpcdEdpPwmBits, 1, &bitCount);
  if (status != EFI_SUCCESS) return status;
  if (panel->AuxFrequencySet) {
    status = DpcdWrite(panel, kDpcdEdpFrequency, 1, &panel->AuxFrequencyDivider);
    if (status != EFI_SUCCESS) return status;
  }
  // The brightness is read back once more; neither the value nor the
  // outcome matters, the brightness is already written.
  UINT8 readBack[2] = {0, 0};
  (void)DpcdRead(panel, kDpcdEdpBrightness, 2, readBack);
  return EFI_SUCCESS;
}

EFI_STATUS SetLuminance(const PanelRecord* panel) {
  // The division by 1000 comes before the scaling, so a fraction of a unit is dropped first. A
  // MaxLuminance of 500000 at level 50 of 100 gives 500, then 250.
  const UINT32 value = (UINT32)Scale(panel->MaxLuminance / kMilliUnitsPerUnit, panel->BrightnessLevel,
                                     panel->BrightnessMax);
  // Here the low byte goes first, unlike the brightness register. 250 is sent as 0xFA, 0, 0, 0.
  const UINT8 bytes[kLuminanceTargetBytes] = {(UINT8)value, (UINT8)(value >> 8), 0, 0};
  return DpcdWrite(panel, kDpcdLuminanceTarget, kLuminanceTargetBytes, bytes);
}

// Byte 0 holds bits 17..10, byte 1 bits 9..2, and the low two bits of byte 2 hold bits 1..0. The
// bytes 1, 2, 3 give 1024 + 8 + 3 = 1035.
UINT32 Divider18(const UINT8 b[kEdpFrequencyBytes]) {
  return ((UINT32)b[0] << 10) | ((UINT32)b[1] << 2) | (b[2] & 0x3u);
}

// The sequencer (or the panel over AUX) switches the backlight unless the
// board wires it otherwise.
BOOLEAN SwitchesBacklight(const PanelRecord* panel) {
  // Because this tests the sequencer for null, EdpBacklightOn and EdpBacklightOff can use
  // PanelFindSequencer's result directly once it returns true.
  return PanelFindSequencer(panel->PanelIndex) != nullptr && panel->BacklightMethod != kBacklightMethodNotSwitched;
}

}  // namespace

VOID PwmSetLevel(const PanelRecord* panel) {
  const UINT32 control = PwmControlOf(panel);
  // Without a frequency there is no period to program.
  if (control == 0 || panel->PwmFrequencyHz == 0) return;
  // kHz times 1000 over Hz gives clock cycles per PWM period: a 24000 kHz clock and 200 Hz give
  // 120000, and level 50 of 100 then gives a duty of 60000.
  const UINT32 period = gDriver.core.Clock.PeripheralRefClockKHz * 1000u / panel->PwmFrequencyHz;
  RegWrite32(control + kPwmPeriodOffset, period);
  RegWrite32(control + kPwmDutyOffset, (UINT32)Scale(period, panel->BrightnessLevel, panel->BrightnessMax));
}

VOID PwmEnable(const PanelRecord* panel) {
  const UINT32 control = PwmControlOf(panel);
  if (control == 0) return;
  const UINT32 invert = panel->BacklightPolarity == kBacklightPolarityInverted ? kPwmControlInvert : 0;
  // Both bits are in the mask, so an inversion left from before does not survive, and the polarity
  // changes in the same update that starts the PWM.
  RegUpdate32(control, kPwmControlEnable | kPwmControlInvert, kPwmControlEnable | invert);
  // At 200 Hz this waits 5500 µs.
  if (panel->PwmFrequencyHz != 0) Stall(kPwmEnableSettleUsHz / panel->PwmFrequencyHz);
}

VOID PwmDisable(PanelRecord* panel) {
  const UINT32 control = PwmControlOf(panel);
  if (control == 0) return;
  const UINT32 level = panel->BrightnessLevel;
  // PwmSetLevel takes the level from the record, so it is set to 0 for this one call. It must be
  // restored below, or the next switch-on would come up dark.
  panel->BrightnessLevel = 0;
  PwmSetLevel(panel);
  // The enable bit may be cleared only after the zero duty has had a whole period to take effect,
  // 5000 µs at 200 Hz.
  if (panel->PwmFrequencyHz != 0) Stall(kPwmPeriodUsHz / panel->PwmFrequencyHz);
  RegClearBits32(control, kPwmControlEnable);
  panel->BrightnessLevel = level;
}

EFI_STATUS PanelSetBrightness(PanelRecord* panel) {
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  switch (panel->BacklightMethod) {
    case kBacklightMethodPwm:
      PwmSetLevel(panel);
      return EFI_SUCCESS;
    case kBacklightMethodAux:
      return SetAuxBrightness(panel);
    case kBacklightMethodLuminance:
      return SetLuminance(panel);
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS EdpProbeAuxBacklight(DisplayOutput* output) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  UINT8 cap = 0;
  EFI_STATUS status = DpcdRead(panel, kDpcdEdpGeneralCap1, 1, &cap);
  if (status != EFI_SUCCESS) return status;
  // Without the adjust capability the probe stops before it has changed the record. Later failures
  // leave the fields stored up to that point.
  if (!(cap & kEdpCapBacklightAdjust)) return EFI_DEVICE_ERROR;
  panel->AuxBacklightEnable = (cap & kEdpCapBacklightAuxEnable) ? 1 : 0;

  status = DpcdRead(panel, kDpcdEdpBacklightCap, 1, &cap);
  if (status != EFI_SUCCESS) return status;
  panel->AuxBrightnessSet = (cap & kEdpCapBrightnessAux) ? 1 : 0;
  panel->AuxFrequencySet = (cap & kEdpCapFrequencyAux) ? 1 : 0;

  status = DpcdRead(panel, kDpcdEdpGeneralCap2, 1, &cap);
  if (status != EFI_SUCCESS) return status;
  panel->AuxBrightnessAlign = (UINT8)((cap >> kEdpCapAlignShift) & kEdpCapAlignMask);

  // No configured frequency: the clamp below picks the smallest divider.
  UINT32 f = panel->PwmFrequencyHz != 0 ? kEdpFrequencyBaseHz / panel->PwmFrequencyHz : 0;
  UINT8 range[kEdpFrequencyBytes];
  status = DpcdRead(panel, kDpcdEdpFrequencyMin, kEdpFrequencyBytes, range);
  if (status != EFI_SUCCESS) return status;
  // The smallest divider is decoded before the next read reuses the same buffer.
  const UINT32 smallest = Divider18(range);
  status = DpcdRead(panel, kDpcdEdpFrequencyMax, kEdpFrequencyBytes, range);
  if (status != EFI_SUCCESS) return status;
  const UINT32 largest = Divider18(range);
  // The lower bound is applied last, so it wins if the two ever conflict, and it also lifts an f
  // of 0.
  if (f > largest) f = largest;
  if (f < smallest) f = smallest;

  UINT8 minBits = 0, maxBits = 0;
  status = DpcdRead(panel, kDpcdEdpPwmBitsMin, 1, &minBits);
  if (status != EFI_SUCCESS) return status;
  status = DpcdRead(panel, kDpcdEdpPwmBitsMax, 1, &maxBits);
  if (status != EFI_SUCCESS) return status;
  minBits &= kEdpPwmBitsMask;
  maxBits &= kEdpPwmBitsMask;

  // The frequency is the base over F x 2^bits, with F in 1..255: the most
  // bits that leave F at least 1, and F no more than 255 (the lowest
  // frequency those bits reach) rather than cut to its low 8 bits.
  UINT32 b = maxBits;
  UINT8 divider = 0;
  // The search runs from the most bits downwards. With f = 1000 and a maximum of 12, the shifts by
  // 12, 11 and 10 give 0 and the shift by 9 gives 1, so 9 bits and divider 1 are chosen. A minimum
  // of 10 would have ended it with an error.
  for (; b >= 1; --b) {
    if (b < minBits) return EFI_DEVICE_ERROR;
    const UINT32 f8 = f >> b;
    if (f8 == 0) continue;
    divider = (UINT8)(f8 > 255 ? 255 : f8);
    break;
  }
  // The loop can also run down to b = 0 without finding a divider; a minimum of 1 or more rejects
  // that here.
  if (b < minBits) return EFI_DEVICE_ERROR;
  panel->AuxPwmBits = (UINT8)b;
  panel->AuxFrequencyDivider = divider;

  if (panel->AuxBrightnessSet) {
    // Clears the PWM-pin mode and selects AUX brightness in one write, keeping the other mode
    // bits.
    status = DpcdUpdate(panel, kDpcdEdpBacklightMode, kEdpModePwmPin, kEdpModeAuxBrightness);
    if (status != EFI_SUCCESS) return status;
  }
  if (panel->AuxFrequencySet) {
    // This reads the mode register again, so the brightness mode written just before is preserved.
    status = DpcdUpdate(panel, kDpcdEdpBacklightMode, 0, kEdpModeFrequencySet);
    if (status != EFI_SUCCESS) return status;
  }
  return EFI_SUCCESS;
}

VOID EdpProbeLuminance(DisplayOutput* output) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr || !panel->LuminanceOption) return;
  UINT32 elapsedUs = 0;
  for (;;) {
    UINT8 caps[kLuminanceCapsBytes] = {0, 0, 0};
    // A failed read counts as not ready and is tried again. Both ready bits have to appear in the
    // same read.
    if (DpcdRead(panel, kDpcdLuminanceCaps, kLuminanceCapsBytes, caps) == EFI_SUCCESS &&
        (caps[2] & kLuminanceReadyByte2) && (caps[1] & kLuminanceReadyByte1)) {
      // Only a panel that took the switch is driven by luminance targets.
      const UINT8 enable = kLuminanceEnableValue;
      if (DpcdWrite(panel, kDpcdLuminanceEnable, 1, &enable) == EFI_SUCCESS)
        panel->BacklightMethod = kBacklightMethodLuminance;
      return;
    }
    Stall(kLuminanceStepUs);
    elapsedUs += kLuminanceStepUs;
    // Only the stalls are counted, not the AUX time. The first read comes before any wait, so a
    // BacklightValue of 0 still gets one try, and 5000 gets six.
    if (elapsedUs > panel->BacklightValue) return;
  }
}

EFI_STATUS EdpBacklightOn(DisplayOutput* output) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  // Waits only the part of the power-on delay that the PWM wait further down does not cover: with
  // 2000 and 10, 1990 units here and 10 there. The comparison keeps the difference from going
  // negative.
  if (panel->PowerOnToBacklight > panel->PwmOnToBacklightOn)
    Stall((UINTN)(panel->PowerOnToBacklight - panel->PwmOnToBacklightOn) * kPanelDelayUnitUs);
  // A brightness the panel refused ends only the brightness setting: the
  // backlight is still lit, at the brightness last written.
  (void)PanelSetBrightness(panel);
  if (panel->BacklightMethod == kBacklightMethodPwm) {
    PwmEnable(panel);
    // The PWM signal has to run for this long before the backlight is switched on.
    Stall((UINTN)panel->PwmOnToBacklightOn * kPanelDelayUnitUs);
  }
  if (SwitchesBacklight(panel)) {
    if (panel->AuxBacklightEnable) return DpcdUpdate(panel, kDpcdEdpDisplayControl, 0, kEdpDisplayBacklightOn);
    RegSetBits32(PanelFindSequencer(panel->PanelIndex)->Control, kPpsControlBacklight);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EdpBacklightOff(DisplayOutput* output) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  // A failed AUX switch-off is remembered rather than returned at once, so the PWM is still
  // stopped and the delays are still kept.
  EFI_STATUS status = EFI_SUCCESS;
  if (SwitchesBacklight(panel)) {
    if (panel->AuxBacklightEnable) {
      status = DpcdUpdate(panel, kDpcdEdpDisplayControl, kEdpDisplayBacklightOn, 0);
    } else {
      RegClearBits32(PanelFindSequencer(panel->PanelIndex)->Control, kPpsControlBacklight);
    }
  }
  if (panel->BacklightMethod == kBacklightMethodPwm) {
    Stall((UINTN)panel->BacklightOffToPwmOff * kPanelDelayUnitUs);
    PwmDisable(panel);
  }
  // The PWM branch has already waited BacklightOffToPwmOff, so only the rest is added: 200 and 10
  // leave 190 units.
  if (panel->BacklightOffToPowerOff > panel->BacklightOffToPwmOff)
    Stall((UINTN)(panel->BacklightOffToPowerOff - panel->BacklightOffToPwmOff) * kPanelDelayUnitUs);
  return status;
}
