// The enable and disable sequences of a MIPI DSI output.
#include "core/platform_variant.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/plane_registers.h"
#include "links/backlight.h"
#include "links/dsc.h"
#include "links/dsi.h"
#include "links/panel_power.h"
#include "links/port_function.h"
#include "modeset/pipe_timing.h"
#include "modeset/plane.h"
#include "outputs/output_probe.h"
#include "state/driver_state.h"

namespace {

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

}  // namespace

// Needs an output with a DSI panel record. A failed panel power-on returns directly; from the
// panel's init sequence on, every exit runs PanelPowerOffTail first.
EFI_STATUS DsiEnable(DisplayOutput* output) {
  PanelRecord* panel = DsiPanelOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  // Two data links can be driven from pipe 0 alone.
  if (DsiDualLink(panel) && output->Pipe != 0) return EFI_DEVICE_ERROR;
  AllocatePlaneBuffer();
  ApplyPipeTuning();

  EFI_STATUS status = PanelPowerOnDsi(output, panel);
  // Comparing with EFI_SUCCESS treats warning codes as failures too, which EFI_ERROR would let
  // through.
  if (status != EFI_SUCCESS) return status;

  EFI_STATUS result = RunPanelSequence(output, kDsiSeqPanelInit);
  if (result != EFI_SUCCESS) {
    PanelPowerOffTail(output, panel, FALSE);
    return result;
  }
  (void)DsiComputeLinkClock(output);
  // For 24 bits per pixel the link bound is 10,000,000 / 24 = 416,666 kHz, or 833,333 with a
  // second data link, unless twice the core clock is lower.
  if (panel->DsiLinkClockKHz > MaxPixelClock(output)) {
    result = EFI_INVALID_PARAMETER;
  } else {
    // The DSI host programming that would light the panel is not part of
    // this driver: the I/O is powered to check its handshake, then dropped.
    result = DsiIoPowerUp(output);
    if (result == EFI_SUCCESS) {
      DsiIoPowerDown(output);
      result = EFI_DEVICE_ERROR;
    }
  }
  PanelPowerOffTail(output, panel, TRUE);
  return result;
}

// Polls and panel sequences are run for their effect and their results dropped, so a panel that
// stops answering cannot keep the rest powered. With a panel record the return is EFI_SUCCESS.
EFI_STATUS DsiDisable(DisplayOutput* output) {
  PanelRecord* panel = DsiPanelOf(output);
  if (panel == nullptr) return EFI_INVALID_PARAMETER;
  const UINT32 port = output->PortNumber;
  (void)RunPanelSequence(output, kDsiSeqBacklightOff);
  // The panel's own delay separates the backlight-off sequence from the PWM stop, and a second one
  // lets the light go out before the plane stops.
  Stall(DsiDelayUs(panel->DsiSequenceDelays, kDsiDelayAfterSequence7));
  PwmDisable(panel);
  Stall(DsiDelayUs(panel->DsiPowerDelays, kDsiDelayAfterBacklightOff));

  const BOOLEAN early = gDriver.core.PlatformVariant >= 1 && gDriver.core.PlatformVariant <= 3;
  const UINT32 plane = gDriver.modeset.CurrentPlane;
  const UINT32 pipe = gDriver.modeset.CurrentPipe;
  if (early && plane < kPlaneCount) RegClearBits32(kPlaneControl + kPlaneStride * plane, kPlanePanelModeMask);
  DisablePlane();
  if (early && pipe < kPipeCount) RegClearBits32(kPipeAuxControl + kPipeStride * pipe, kPipeAuxControlEdpBit);

  // The enable bit only requests the stop; the poll then waits for the running bit to clear,
  // within a separate budget in relaxed mode.
  RegClearBits32(DsiPortRegister(port, kDsiTranscoderControl), kDsiTranscoderEnable);
  (void)DsiPollRegister(port, kDsiTranscoderControl, kDsiTranscoderRunning, DsiWant::Clear,
                        Relaxed() ? kDsiTranscoderStopRelaxedBudgetUs : kDsiTranscoderStopBudgetUs);
  (void)DscDisable(output);
  (void)RunPanelSequence(output, kDsiSeqDisplayOff);
  (void)RunPanelSequence(output, kDsiSeqPowerOff);
  (void)DsiWaitIdle(output);

  // The link is shut down before its port is disabled below, each step with a bounded wait.
  RegSetBits32(DsiPortRegister(port, kDsiLinkControl), kDsiLinkShutdownRequest);
  (void)DsiPollRegister(port, kDsiLinkControl, kDsiLinkShutdownDone, DsiWant::Set, kDsiShutdownBudgetUs);
  RegClearBits32(DsiPortRegister(port, kDsiPortControl), kDsiPortEnable);
  (void)DsiPollRegister(port, kDsiPortStatus, kDsiPortBusy, DsiWant::Clear,
                        Relaxed() ? kDsiPortIdleRelaxedBudgetUs : kDsiPortIdleBudgetUs);

  DisableScaler();
  // Subtracting kDsiPortA gives the zero-based index used for both the gate bit table and the port
  // buffer, so other port numbers must not enter here.
  if (port == kDsiPortA || port == kDsiPortB) {
    RegClearBits32(kDsiPortClockGate, kDsiPortClockGateBit[port - kDsiPortA]);
    DisablePortBuffer(port - kDsiPortA);
  }
  // The port buffer gets time to settle before its I/O power goes.
  Stall(kDsiPortBufferSettleUs);
  DsiIoPowerDown(output);
  PanelPowerOffTail(output, panel, TRUE);
  return EFI_SUCCESS;
}
