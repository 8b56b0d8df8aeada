#include "core/mailbox.h"

#include "core/register_access.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kRelaxedMailboxTimeoutUs = 60000000u;

struct MailboxClock {
  UINT32 remainingUs;
  UINT32 usedUs;
  // The timeout never goes below zero; the time paused is counted in full.
  VOID Pause() {
    Stall(kMailboxStepUs);
    usedUs += kMailboxStepUs;
    remainingUs = remainingUs > kMailboxStepUs ? remainingUs - kMailboxStepUs : 0;
  }
};

// 155 becomes 160. Near the top of the range the sum would wrap to a tiny timeout, so 4294967295
// becomes 4294967290 instead.
UINT32 RoundUpToStep(UINT32 timeoutUs) {
  UINT32 rest = timeoutUs % kMailboxStepUs;
  if (rest == 0) return timeoutUs;
  UINT32 raise = kMailboxStepUs - rest;
  return timeoutUs > 0xFFFFFFFFu - raise ? 0xFFFFFFFFu - (0xFFFFFFFFu % kMailboxStepUs) : timeoutUs + raise;
}

BOOLEAN Busy() { return (RegRead32(kMailboxCommand) & kMailboxBusy) != 0; }

}  // namespace

BOOLEAN MailboxTransaction(UINT32* data0, UINT32* data1, UINT32 command, UINT32* timeoutUs, UINT32* usedUs) {
  MailboxClock clock{RoundUpToStep(*timeoutUs), 0};
  if (gDriver.lifecycle.RelaxedHardwareMode) clock.remainingUs = kRelaxedMailboxTimeoutUs;

  BOOLEAN completed = FALSE;
  BOOLEAN idle = FALSE;
  for (UINT32 attempt = 0; attempt < kMailboxIdleTries && !idle; ++attempt) {
    clock.Pause();
    idle = !Busy();
  }
  if (idle) {
    RegWrite32(kMailboxData0, *data0);
    RegWrite32(kMailboxData1, *data1);
    RegWrite32(kMailboxCommand, command | kMailboxBusy);
    // With 150 µs given and one idle pause spent, 140 µs remain, so busy is polled at most 14
    // times here.
    while (clock.remainingUs != 0) {
      clock.Pause();
      if (!Busy()) {
        *data0 = RegRead32(kMailboxData0);
        *data1 = RegRead32(kMailboxData1);
        completed = TRUE;
        break;
      }
    }
  }
  *timeoutUs = clock.remainingUs;
  if (usedUs != nullptr) *usedUs = clock.usedUs;
  return completed;
}
