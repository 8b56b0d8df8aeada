#include "core/power_level.h"

#include "core/core_clock_code.h"
#include "core/core_clock_tables.h"
#include "core/display_pll_enable.h"
#include "core/mailbox.h"
#include "core/register_access.h"
#include "core/registers/core_clock_registers.h"
#include "state/driver_state.h"

namespace {

// Power level of the clock the core PLL currently drives; 0 with the PLL off.
UINT32 CoreClockPowerLevel() {
  if ((RegRead32(kCorePll) & kCorePllEnable) == 0) return 0;
  UINT32 code = RegRead32(kCoreClockControl) & kCoreClockCodeMask;
  return FrequencyPowerLevel(CoreClockFrequencyLookup(code));
}

BOOLEAN AnyDisplayPllEnabled() {
  for (UINT32 selector = 1; selector <= kDisplayPllSelectorCount; ++selector)
    if (DisplayPllEnabled(selector)) return TRUE;
  return FALSE;
}

}  // namespace

UINT32 RequiredPowerLevel() {
  switch (gDriver.core.PlatformVariant) {
    case 1: {
      UINT32 clockLevel = CoreClockPowerLevel();
      UINT32 pllLevel = AnyDisplayPllEnabled() ? 3 : 0;
      // The more demanding consumer wins: clock level 1 with a display PLL running gives 3.
      return clockLevel > pllLevel ? clockLevel : pllLevel;
    }
    case 2:
    case 3:
      return CoreClockPowerLevel();
    case 4:
      return 3;
    default:
      return 0;
  }
}

UINT32 PowerLevelDataWord(PowerLevelWordKind kind, UINT32 keyMHz) {
  const BOOLEAN variant1 = gDriver.core.PlatformVariant == 1;
  const UINT32 mhzField = (RoundedMHz(keyMHz) & kPowerLevelMHzMask) << kPowerLevelMHzShift;
  // The sum acts as an OR because the base has no bits in the MHz field: a rounded 450 (0x1C2)
  // gives 0x09C20003.
  if (kind == PowerLevelWordKind::PreChange) return variant1 ? kPowerLevelPreChangeVariant1 + mhzField : kPowerLevelPreChangeOther;
  if (!variant1) return RequiredPowerLevel() & kPowerLevelLevelMask;
  // The off word is the frequency flag with 39 (0x27) in the MHz field and level 0, whatever the
  // registers say at this moment.
  if (keyMHz == kPowerLevelOffKeyMHz) return kPowerLevelOffWordVariant1;
  return kPowerLevelFrequencyFlag | mhzField | (RequiredPowerLevel() & kPowerLevelLevelMask);
}

EFI_STATUS PowerLevelRequest(UINT32 dataWord) {
  UINT32 budgetUs = kPowerLevelRequestBudgetUs;
  for (;;) {
    // Reloaded on each pass, because a completed transaction overwrites data0 with the reply.
    UINT32 data0 = dataWord;
    UINT32 data1 = 0;
    UINT32 timeoutUs = budgetUs < kPowerLevelAttemptTimeoutUs ? budgetUs : kPowerLevelAttemptTimeoutUs;
    UINT32 usedUs = 0;
    if (!MailboxTransaction(&data0, &data1, kMailboxCommandPowerLevel, &timeoutUs, &usedUs)) return EFI_DEVICE_ERROR;
    if ((data0 & kPowerLevelGranted) != 0) return EFI_SUCCESS;
    Stall(kPowerLevelRetryPauseUs);
    // A round costs at least 30 µs: one idle pause, one reply pause and the retry pause. The 3000
    // µs budget therefore allows at most 100 rounds.
    UINT32 spentUs = kPowerLevelRetryPauseUs + usedUs;
    budgetUs = budgetUs > spentUs ? budgetUs - spentUs : 0;
    if (budgetUs == 0) return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS PowerLevelNotification(UINT32 dataWord) {
  UINT32 data0 = dataWord;
  UINT32 data1 = 0;
  UINT32 timeoutUs = kPowerLevelNotifyTimeoutUs;
  return MailboxTransaction(&data0, &data1, kMailboxCommandPowerLevel, &timeoutUs) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
