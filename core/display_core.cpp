#include "core/display_core.h"

#include "core/core_clock.h"
#include "core/data_buffer.h"
#include "core/graphics_memory.h"
#include "core/mailbox.h"
#include "core/power_domains.h"
#include "core/power_level.h"
#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kFirmwareStateShortWait = 1;
constexpr UINT32 kFirmwareStateLongWait = 2;
constexpr UINT32 kFirmwareStateFailed = 3;
constexpr UINT32 kFirmwareShortBudgetUs = 50000;
constexpr UINT32 kFirmwareLongBudgetUs = 4000000;
constexpr UINT32 kFirmwareStatusPauseUs = 5000;
constexpr UINT32 kFirmwareStatusPauses = 20;
constexpr UINT32 kFirmwareReadyTransactionUs = 5000;
constexpr UINT32 kFirmwareReadyBit = 1u << 0;
constexpr UINT32 kFirmwareQueryBudgetUs = 2000;

constexpr UINT32 kBringUpDomainOrder[] = {2, 1, 3, 4};
constexpr UINT32 kShutdownDomainOrder[] = {4, 3, 2, 1};

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

// How long the firmware gets to answer the ready query, from its status
// register; FALSE when it reports failure (tolerated under
// RelaxedHardwareMode with the long budget).
BOOLEAN FirmwareReadyBudget(UINT32* budgetUs) {
  // If the state stays 0, the register is read 21 times with 20 pauses of 5 ms between, about 100
  // ms in all. The firmware then gets the long budget of 4 s instead of being treated as failed.
  for (UINT32 pauses = 0;; ++pauses) {
    const UINT32 status = RegRead32(kFirmwareStatus);
    const UINT32 state = status & kFirmwareStatusStateMask;
    // Failure is tested first, so the failure flag wins even when the state field reads 1 or 2.
    if ((status & kFirmwareStatusFailure) != 0 || state == kFirmwareStateFailed) {
      *budgetUs = kFirmwareLongBudgetUs;
      return Relaxed();
    }
    if (state == kFirmwareStateShortWait) {
      *budgetUs = kFirmwareShortBudgetUs;
      return TRUE;
    }
    if (state == kFirmwareStateLongWait || pauses == kFirmwareStatusPauses) {
      *budgetUs = kFirmwareLongBudgetUs;
      return TRUE;
    }
    // State 0: not reported yet; give the firmware time to report.
    Stall(kFirmwareStatusPauseUs);
  }
}

}  // namespace

EFI_STATUS WaitForFirmwareReady() {
  UINT32 budgetUs = 0;
  if (!FirmwareReadyBudget(&budgetUs)) return EFI_DEVICE_ERROR;

  // Each query repeats the data words of the last reply.
  UINT32 data0 = 0;
  UINT32 data1 = 0;
  for (;;) {
    // A single query may take 5,000 µs at most, and the last one only what is left: the short
    // budget of 50,000 µs covers ten queries that each use their full time.
    UINT32 timeoutUs = budgetUs < kFirmwareReadyTransactionUs ? budgetUs : kFirmwareReadyTransactionUs;
    UINT32 usedUs = 0;
    if (MailboxTransaction(&data0, &data1, kMailboxCommandFirmwareReady, &timeoutUs, &usedUs) &&
        (data0 & kFirmwareReadyBit) != 0)
      return EFI_SUCCESS;
    // Clamped at 0, because a query that overran the remaining budget would otherwise wrap the
    // unsigned difference to a huge value.
    budgetUs = budgetUs > usedUs ? budgetUs - usedUs : 0;
    if (budgetUs == 0) return Relaxed() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  }
}

EFI_STATUS RunFirmwareQueries() {
  CoreClockState& clock = gDriver.core.Clock;
  // Cleared first so that a failed query leaves 0 here and not a word from an earlier run.
  clock.MemoryLatencyWord = 0;
  clock.SecondLatencyWord = 0;
  UINT32 timeoutUs = kFirmwareQueryBudgetUs;

  UINT32 data0 = 0;
  UINT32 data1 = 0;
  if (MailboxTransaction(&data0, &data1, kMailboxCommandMemoryLatency, &timeoutUs)) {
    clock.MemoryLatencyWord = data0;
    // The data words carry input as well as the reply, so both are set again: word 0 was 0 for the
    // first latency word and is 1 for the second. The second is asked for only if the first
    // succeeded.
    data0 = 1;
    data1 = 0;
    if (MailboxTransaction(&data0, &data1, kMailboxCommandMemoryLatency, &timeoutUs)) clock.SecondLatencyWord = data0;
  }
  data0 = 0;
  data1 = 0;
  return MailboxTransaction(&data0, &data1, kMailboxCommandFinalQuery, &timeoutUs) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Domain 0 and the core clock come up before the power level request and the remaining domains. A
// failure in any of these returns before the data buffer and its tuning are touched.
EFI_STATUS CoreBringUpSequence() {
  RegSetBits32(kCoreBringUpControl, kCoreBringUpControlBit);
  RegWrite32(kCoreEventMask, kCoreEventMaskAll);
  if (gDriver.core.PlatformVariant == 5) RegSetBits32(kDisplayControl, kDisplayControlVariant5Bits);
  EFI_STATUS status = PowerDomainEnable(0);
  if (status != EFI_SUCCESS) return status;
  RegSetBits32(kCoreBringUpEnable, kCoreBringUpEnableBit);
  status = CoreClockInit();
  if (status != EFI_SUCCESS) return status;
  // The required level fills the low bits of the fixed word; level 2, for example, sends
  // 0xB0000002.
  status = PowerLevelRequest((RequiredPowerLevel() & kPowerLevelLevelMask) | kPowerLevelBringUpWord);
  if (status != EFI_SUCCESS) return status;
  for (UINT32 domain : kBringUpDomainOrder) {
    status = PowerDomainEnable(domain);
    if (status != EFI_SUCCESS) return status;
  }
  status = DataBufferEnable();
  // The tuning applies whether or not the banks came up.
  DataBufferTune();
  return status;
}

EFI_STATUS DisplayCoreBringUp() {
  gDriver.lifecycle.DisplayUnavailable = FALSE;
  if (LocateRegisterAperture() != EFI_SUCCESS) return EFI_DEVICE_ERROR;

  const UINT32 presence = RegRead32(kDisplayPresence);
  // Relaxed mode skips this test entirely, so bring-up continues even with the presence bit clear
  // or DisplayOff set. Otherwise DisplayUnavailable is what tells this early success from a
  // completed bring-up.
  if (!Relaxed() && ((presence & kDisplayPresent) == 0 || gDriver.config.DisplayOff)) {
    gDriver.lifecycle.DisplayUnavailable = TRUE;
    return EFI_SUCCESS;
  }

  SetupPeripheralRefClock();
  if (WaitForFirmwareReady() != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  if (SizeGraphicsMemory() != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  MapFramebuffer();
  if (CoreBringUpSequence() != EFI_SUCCESS) return EFI_DEVICE_ERROR;

  SelectCoreClockTable();
  CoreClockState& clock = gDriver.core.Clock;
  // Both clocks are looked up from codes held in registers, so they reflect what the hardware
  // reports after the sequence.
  clock.CurrentCoreClockMHz = CoreClockFrequencyLookup(RegRead32(kCoreClockControl) & kCoreClockCodeMask);
  clock.BootCoreClockMHz = CoreClockFrequencyLookup(RegRead32(kBootCoreClockCode) & kCoreClockCodeMask);

  if (RunFirmwareQueries() != EFI_SUCCESS) return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS DisplayCoreShutdown() {
  // A bring-up that found no usable display engine touched nothing beyond
  // the presence register: its domains, data buffer and core clock were
  // never powered, and writing them now would reach unpowered blocks.
  if (gDriver.lifecycle.DisplayUnavailable) return EFI_SUCCESS;
  EFI_STATUS status;
  for (UINT32 domain : kShutdownDomainOrder) {
    status = PowerDomainDisable(domain);
    if (status != EFI_SUCCESS) return status;
  }
  status = DataBufferDisable();
  if (status != EFI_SUCCESS) return status;

  RegClearBits32(kDerivedTimerNumerator, kDerivedTimerEnable);
  CoreClockState& clock = gDriver.core.Clock;
  status = PowerLevelRequest(PowerLevelDataWord(PowerLevelWordKind::PreChange, clock.CurrentCoreClockMHz));
  if (status != EFI_SUCCESS) return status;
  status = CorePllDisable();
  if (status != EFI_SUCCESS) return status;
  PowerLevelNotification(PowerLevelDataWord(PowerLevelWordKind::PostChange, kCoreClockOffKeyMHz));
  clock.CurrentCoreClockMHz = kCoreClockAfterShutdownMHz;

  status = PowerLevelRequest((RequiredPowerLevel() & kPowerLevelLevelMask) | kPowerLevelShutdownWord);
  if (status != EFI_SUCCESS) return status;
  status = PowerDomainDisable(0);
  if (status != EFI_SUCCESS) return status;

  for (UINT32 reg : kShutdownPortBufferControls) RegSetBits32(reg, kShutdownPortBufferBit);
  for (UINT32 reg : kShutdownPhyControls) RegClearBits32(reg, kShutdownPhyEnable);
  return EFI_SUCCESS;
}
