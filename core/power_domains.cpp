/*
 * Switches display power domains by setting or clearing a request bit, then polling until the
 * hardware's own state bit agrees. Both directions return early when the state bit already
 * matches, and both use the relaxable poll.
 */
#include "core/power_domains.h"

#include "core/register_access.h"

EFI_STATUS PowerDomainEnable(UINT32 domain) {
  if (domain >= kPowerDomainCount) return EFI_DEVICE_ERROR;
  const PowerDomainBits& bits = kPowerDomains[domain];
  // Domain 2, for example, tests bit 10 here, requests with bit 11 and then waits for status bit
  // 21.
  if ((RegRead32(kPowerDomainControl) & bits.State) != 0) return EFI_SUCCESS;
  RegSetBits32(kPowerDomainControl, bits.Request);
  if (PollRegisterRelaxable(kPowerDomainControl, bits.State, PollWant::Set, kPowerDomainPollBudgetUs,
                            kPowerDomainPollStepUs) != EFI_SUCCESS)
    return EFI_DEVICE_ERROR;
  // The second wait has a fresh 20 µs budget, so powering up may pause for up to 40 µs in normal
  // mode.
  if (PollRegisterRelaxable(kPowerDomainStatus, bits.Status, PollWant::Set, kPowerDomainPollBudgetUs,
                            kPowerDomainPollStepUs) != EFI_SUCCESS)
    return EFI_DEVICE_ERROR;
  return EFI_SUCCESS;
}

EFI_STATUS PowerDomainDisable(UINT32 domain) {
  if (domain >= kPowerDomainCount) return EFI_DEVICE_ERROR;
  const PowerDomainBits& bits = kPowerDomains[domain];
  if ((RegRead32(kPowerDomainControl) & bits.State) == 0) return EFI_SUCCESS;
  RegClearBits32(kPowerDomainControl, bits.Request);
  // The status register is not consulted on the way down.
  return PollRegisterRelaxable(kPowerDomainControl, bits.State, PollWant::Clear, kPowerDomainPollBudgetUs,
                               kPowerDomainPollStepUs) == EFI_SUCCESS
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}
