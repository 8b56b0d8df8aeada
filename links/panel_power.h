// Built-in panel supply: the display engine's two panel power sequencers,
// the delays they time, switching the supply on and off, and waiting for
// the panel to answer on its AUX channel after power-on.
#pragma once
#include "config_table/panel_records.h"
#include "links/dpcd.h"
#include "state/display_output.h"
#include "state/kind_records.h"
#include "uefi/uefi.h"

// One sequencer's registers.
struct PanelPowerSequencer {
  UINT8 PanelIndex;
  UINT32 Status;
  UINT32 Control;
  UINT32 OnDelays;
  UINT32 OffDelays;
};

constexpr UINT32 kPps0Status = 0xC7200;
constexpr UINT32 kPps0Control = 0xC7204;
constexpr UINT32 kPps0OnDelays = 0xC7208;
constexpr UINT32 kPps0OffDelays = 0xC720C;
constexpr UINT32 kPps1Status = 0xC7300;
constexpr UINT32 kPps1Control = 0xC7304;
constexpr UINT32 kPps1OnDelays = 0xC7308;
constexpr UINT32 kPps1OffDelays = 0xC730C;

// PpsStatus.
constexpr UINT32 kPpsStatusPowered = 1u << 31;
constexpr UINT32 kPpsStatusSequenceA = 1u << 29;
constexpr UINT32 kPpsStatusSequenceB = 1u << 28;
constexpr UINT32 kPpsStatusCycleDelay = 1u << 27;
constexpr UINT32 kPpsStatusSequencing = kPpsStatusSequenceA | kPpsStatusSequenceB;

// PpsControl.
constexpr UINT32 kPpsControlPowerOn = 1u << 0;
constexpr UINT32 kPpsControlDelaysSet = 1u << 1;
constexpr UINT32 kPpsControlBacklight = 1u << 2;
constexpr UINT32 kPpsControlForceSupply = 1u << 3;
constexpr UINT32 kPpsControlCycleShift = 4;
constexpr UINT32 kPpsControlCycleMask = 0x1Fu << kPpsControlCycleShift;
// The field counts PowerCycleDelay in steps of this many table units, plus one.
constexpr UINT32 kPpsCycleDelayDivisor = 1000;

// PpsOnDelays / PpsOffDelays: two 13-bit fields.
constexpr UINT32 kPpsDelayHighShift = 16;
constexpr UINT32 kPpsDelayField = 0x1FFF;
constexpr UINT32 kPpsDelayHighMask = kPpsDelayField << kPpsDelayHighShift;
constexpr UINT32 kPpsDelayLowMask = kPpsDelayField;

// Register 0xC2020 bit 29 is held while the panel is waited for.
constexpr UINT32 kPanelPowerControl = 0xC2020;
constexpr UINT32 kPanelPowerControlHold = 1u << 29;

// DPCD 0x600 power state (bits 2..0).
constexpr UINT8 kDpcdSetPowerMask = 0x07;
constexpr UINT8 kDpcdSetPowerD3 = 0x02;

// Panel readiness after power-on.
constexpr UINT32 kPanelForcedRecheckUs = 100;
constexpr UINT32 kPanelSettleUs = 10000;
constexpr UINT32 kPanelPollStepUs = 10000;
// One polling attempt per 100 PowerOnWait units (10 ms, the pause after a miss).
constexpr UINT32 kPanelPollUnitUs = 100;
constexpr UINT32 kPanelDelayUnitUs = 100;

// Sequencer waits are bounded: the longest sequence the fields can time
// (a 3.1 s power-cycle delay) fits in the budget.
constexpr UINT32 kPanelSequencerBudgetUs = 4000000;
constexpr UINT32 kPanelSequencerStepUs = 100;

// The register set of panel index 0 or 1, or NULL.
const PanelPowerSequencer* PanelFindSequencer(UINT32 panelIndex);


// Programs the sequencer's delays once (at the probe of a port firmware had
// not enabled). Nothing without a sequencer.
VOID PanelProgramDelays(const DisplayOutput* output);

// Waits until (PpsStatus & mask) is 0. EFI_DEVICE_ERROR when the sequencer
// does not get there within kPanelSequencerBudgetUs; under
// RelaxedHardwareMode the status is read once and the wait succeeds.
EFI_STATUS PanelWaitSequencer(const DisplayOutput* output, UINT32 mask);

// Drops the power-on request and waits for the power-down sequence and the
// power-cycle delay.
EFI_STATUS PanelPowerOff(const DisplayOutput* output);

// With the supply switched on: forces the supply and waits until the panel
// answers DPCD 0x000. EFI_NOT_FOUND without a sequencer, EFI_DEVICE_ERROR
// when the panel does not answer in time.
EFI_STATUS PanelWaitReady(DisplayOutput* output);

// Start of the eDP enable sequence: switches the supply on and waits for the
// panel; then D0 over DPCD 0x600 when `setPowerCapable`.
// EFI_INVALID_PARAMETER without a sequencer.
EFI_STATUS EdpPanelPowerOn(DisplayOutput* output, BOOLEAN setPowerCapable);

// End of the eDP disable sequence (after the port is shut down): D3 over
// DPCD 0x600 when `setPowerCapable` (its AUX result does not stop the
// power-off), then PanelPowerOff, whose status is returned.
EFI_STATUS EdpPanelPowerDown(DisplayOutput* output, BOOLEAN setPowerCapable);
