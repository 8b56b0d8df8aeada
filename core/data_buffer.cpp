/*
 * Each bank is switched by setting or clearing its request bit and then polling the state bit
 * until it follows. The tuning is a separate step that does not look at the power state.
 */
#include "core/data_buffer.h"

#include "core/register_access.h"

namespace {

// The request bit keeps its new value when the poll fails; any result other than EFI_SUCCESS is
// folded into EFI_DEVICE_ERROR.
EFI_STATUS PowerBank(UINT32 bank, BOOLEAN on) {
  if (on) RegSetBits32(bank, kDataBufferPowerRequest);
  else RegClearBits32(bank, kDataBufferPowerRequest);
  return PollRegisterRelaxable(bank, kDataBufferPowerState, on ? PollWant::Set : PollWant::Clear,
                               on ? kDataBufferEnableBudgetUs : kDataBufferDisableBudgetUs, kDataBufferPollStepUs) ==
                 EFI_SUCCESS
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

}  // namespace

EFI_STATUS DataBufferEnable() {
  EFI_STATUS status = PowerBank(kDataBufferBank0, TRUE);
  if (status != EFI_SUCCESS) return status;
  return PowerBank(kDataBufferBank1, TRUE);
}

EFI_STATUS DataBufferDisable() {
  EFI_STATUS status = PowerBank(kDataBufferBank0, FALSE);
  if (status != EFI_SUCCESS) return status;
  PowerBank(kDataBufferBank1, FALSE);
  return EFI_SUCCESS;
}

VOID DataBufferTune() {
  for (UINT32 reg : kDataBufferTuning)
    for (const FieldChange& change : kDataBufferTuningChanges) RegUpdate32(reg, change.Clear, change.Set);
}
