#include "links/panel_power.h"

#include "core/register_access.h"
#include "core/registers/hotplug_registers.h"
#include "links/aux_channel.h"
#include "links/hotplug.h"
#include "state/driver_state.h"

namespace {

constexpr PanelPowerSequencer kSequencers[] = {
    {0, kPps0Status, kPps0Control, kPps0OnDelays, kPps0OffDelays},
    {1, kPps1Status, kPps1Control, kPps1OnDelays, kPps1OffDelays},
};

// NULL both for outputs that are not built-in panels and for a panel index without a sequencer. A
// non-null result therefore also guarantees a panel record, which callers use unchecked.
const PanelPowerSequencer* SequencerOf(const DisplayOutput* output) {
  const PanelRecord* panel = PanelRecordOf(output);
  return panel != nullptr ? PanelFindSequencer(panel->PanelIndex) : nullptr;
}

// A native read of DPCD 0x000 answers once the panel is up.
BOOLEAN PanelAnswers(DisplayOutput* output) {
  // Hot-plug is checked first, so no AUX transfer is tried on a port that shows no panel. The
  // output must have a panel record.
  if (IsPortConnected(output) != EFI_SUCCESS) return FALSE;
  UINT8 revision = 0;
  return AuxRead(PanelRecordOf(output)->AuxChannel, kDpcdRevision, kAuxRequestNative, 1, 0, &revision) ==
         EFI_SUCCESS;
}

// Read-modify-write of DPCD 0x600's power state.
EFI_STATUS SetSinkPowerState(const PanelRecord* panel, UINT8 state) {
  UINT8 value = 0;
  EFI_STATUS status = AuxRead(panel->AuxChannel, kDpcdSetPower, kAuxRequestNative, 1, 0, &value);
  // Stops here because without the current value the register's other bits could not be preserved.
  if (status != EFI_SUCCESS) return status;
  value = (UINT8)((value & ~kDpcdSetPowerMask) | state);
  return AuxWrite(panel->AuxChannel, kDpcdSetPower, kAuxRequestNative, 1, 0, &value);
}

// Clears the hot-plug events the panel's power-up latched on its own port.
// The latches of the other ports are written 0 (writing 1 clears), so a
// monitor plugged meanwhile keeps its event for the hot-plug poll.
VOID ClearPanelHotPlugEvents(const DisplayOutput* output) {
  // Ports below the alternate-connector port share one register, with a group of bits per port.
  // That port has its own register with a single group, and higher ports are left alone.
  UINT32 control = kHotPlugControlA;
  UINT32 events = kHotPlugNibbleEvents << (kHotPlugNibbleWidth * output->PortNumber);
  UINT32 allEvents = kHotPlugControlAEvents;
  if (output->PortNumber == kPortWithAlternateConnector) {
    control = kHotPlugControlB;
    events = kHotPlugNibbleEvents;
    allEvents = kHotPlugNibbleEvents;
  } else if (output->PortNumber > kPortWithAlternateConnector) {
    return;
  }
  const UINT32 value = RegRead32(control);
  // The first term writes 0 to all the latches and keeps the enable and other bits; the second
  // writes 1 back just to this port's latches that were set.
  RegWrite32(control, (value & ~allEvents) | (value & events));
}

// Rounds up without adding to `value` first, which could overflow: 5001 / 1000 gives 6.
UINT32 CeilDiv(UINT32 value, UINT32 divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

}  // namespace

const PanelPowerSequencer* PanelFindSequencer(UINT32 panelIndex) {
  for (const PanelPowerSequencer& s : kSequencers)
    if (s.PanelIndex == panelIndex) return &s;
  return nullptr;
}

VOID PanelProgramDelays(const DisplayOutput* output) {
  const PanelPowerSequencer* seq = SequencerOf(output);
  if (seq == nullptr) return;
  const PanelRecord* panel = PanelRecordOf(output);
  // The power-up delays are set to the shortest non-zero value, because PanelWaitReady does the
  // real waiting in software from PowerOnWait.
  RegUpdate32(seq->OnDelays, kPpsDelayHighMask | kPpsDelayLowMask, (1u << kPpsDelayHighShift) | 1u);
  // Delays beyond the 13-bit field would wrap to a shorter delay: saturate.
  const UINT32 down = panel->PowerDownDelay < kPpsDelayField ? panel->PowerDownDelay : kPpsDelayField;
  RegUpdate32(seq->OffDelays, kPpsDelayHighMask | kPpsDelayLowMask, (down << kPpsDelayHighShift) | 1u);
  // Likewise the 5-bit power-cycle field.
  const UINT32 cycleMax = kPpsControlCycleMask >> kPpsControlCycleShift;
  const UINT32 steps = CeilDiv(panel->PowerCycleDelay, kPpsCycleDelayDivisor);
  // The field holds the number of steps plus one: 5 steps are stored as 6, and 30 or more as 31.
  const UINT32 cycle = steps >= cycleMax ? cycleMax : steps + 1;
  RegUpdate32(seq->Control, kPpsControlCycleMask, cycle << kPpsControlCycleShift);
  // Set last, once the delay fields hold their final values.
  RegSetBits32(seq->Control, kPpsControlDelaysSet);
}

// Waits until all bits in `mask` are clear. In relaxed hardware mode the status is read once and
// not waited for. A poll that fails is reported as EFI_DEVICE_ERROR whatever its cause.
EFI_STATUS PanelWaitSequencer(const DisplayOutput* output, UINT32 mask) {
  const PanelPowerSequencer* seq = SequencerOf(output);
  if (seq == nullptr) return EFI_SUCCESS;
  if (gDriver.lifecycle.RelaxedHardwareMode) {
    (void)RegRead32(seq->Status);
    return EFI_SUCCESS;
  }
  return PollRegister(seq->Status, mask, PollWant::Clear, kPanelSequencerBudgetUs, kPanelSequencerStepUs) ==
                 EFI_SUCCESS
             ? EFI_SUCCESS
             : EFI_DEVICE_ERROR;
}

EFI_STATUS PanelPowerOff(const DisplayOutput* output) {
  const PanelPowerSequencer* seq = SequencerOf(output);
  if (seq == nullptr) return EFI_SUCCESS;
  RegClearBits32(seq->Control, kPpsControlPowerOn);
  EFI_STATUS status = PanelWaitSequencer(output, kPpsStatusPowered | kPpsStatusSequencing);
  if (status != EFI_SUCCESS) return status;
  // The second wait covers the power-cycle delay, so a power-on that follows a successful return
  // does not cut the panel's off time short.
  return PanelWaitSequencer(output, kPpsStatusCycleDelay);
}

EFI_STATUS PanelWaitReady(DisplayOutput* output) {
  const PanelPowerSequencer* seq = SequencerOf(output);
  if (seq == nullptr) return EFI_NOT_FOUND;
  const PanelRecord* panel = PanelRecordOf(output);

  // If the supply was already forced on, the panel may be up, so a short recheck can skip the
  // whole wait. Otherwise the supply is forced here, and EdpPanelPowerOn releases it afterwards.
  if (RegRead32(seq->Control) & kPpsControlForceSupply) {
    Stall(kPanelForcedRecheckUs);
    if (PanelAnswers(output)) return EFI_SUCCESS;
  } else {
    RegSetBits32(seq->Control, kPpsControlForceSupply);
  }
  Stall(kPanelSettleUs);

  if (panel->PowerOnPoll) {
    UINT32 attempts = panel->PowerOnWait / kPanelPollUnitUs;
    // A wait shorter than one poll unit still gets one attempt.
    if (attempts == 0) attempts = 1;
    for (UINT32 n = 0; n < attempts; ++n) {
      if (IsPortConnected(output) == EFI_SUCCESS) {
        // The panel's own power-up latches hot-plug events; they are cleared before the AUX read,
        // so the hot-plug poll does not take them for a newly attached display.
        ClearPanelHotPlugEvents(output);
        UINT8 revision = 0;
        if (AuxRead(panel->AuxChannel, kDpcdRevision, kAuxRequestNative, 1, 0, &revision) == EFI_SUCCESS)
          return EFI_SUCCESS;
      }
      Stall(kPanelPollStepUs);
    }
    return EFI_DEVICE_ERROR;
  }

  // Without polling the full delay is spent before the panel is asked once. The cast widens the
  // product before the multiplication on 64-bit builds.
  Stall((UINTN)panel->PowerOnWait * kPanelDelayUnitUs);
  return PanelAnswers(output) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS EdpPanelPowerOn(DisplayOutput* output, BOOLEAN setPowerCapable) {
  const PanelPowerSequencer* seq = SequencerOf(output);
  if (seq == nullptr) return EFI_INVALID_PARAMETER;
  // A new request must not interrupt a power sequence that is still running.
  EFI_STATUS status = PanelWaitSequencer(output, kPpsStatusSequencing);
  if (status != EFI_SUCCESS) return status;

  RegSetBits32(kPanelPowerControl, kPanelPowerControlHold);
  RegSetBits32(seq->Control, kPpsControlPowerOn);
  status = PanelWaitReady(output);
  // Both temporary bits are cleared before the status is examined, so a panel that never answered
  // does not leave the supply forced. The power-on request itself stays set in that case.
  RegClearBits32(seq->Control, kPpsControlForceSupply);
  RegClearBits32(kPanelPowerControl, kPanelPowerControlHold);
  if (status != EFI_SUCCESS) return status;

  if (setPowerCapable) return SetSinkPowerState(PanelRecordOf(output), kDpcdSetPowerD0);
  return EFI_SUCCESS;
}

EFI_STATUS EdpPanelPowerDown(DisplayOutput* output, BOOLEAN setPowerCapable) {
  const PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  // Must come before the power is cut, while the sink can still answer on AUX. The result is
  // ignored so that a silent sink does not keep the panel powered.
  if (setPowerCapable) (void)SetSinkPowerState(panel, kDpcdSetPowerD3);
  return PanelPowerOff(output);
}
