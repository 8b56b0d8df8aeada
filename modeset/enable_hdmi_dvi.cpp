// The HDMI and DVI enable and disable sequences.
#include "core/display_pll.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "links/color_depth.h"
#include "links/dp_training.h"
#include "links/hdmi_link.h"
#include "links/hdmi_probe.h"
#include "links/hotplug.h"
#include "links/port_function.h"
#include "modeset/enable_sequences.h"
#include "modeset/pipe_timing.h"
#include "modeset/plane.h"
#include "state/driver_state.h"
#include "state/kind_records.h"

namespace {

// The PHY drives all four TMDS lanes at swing 3 without pre-emphasis.
constexpr UINT32 kHdmiPhyLanes = 4;
// Applied on variant 1 only, between enabling the transcoder and the port buffer.
constexpr UINT8 kHdmiVoltageSwing = 3;

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

// Relaxed mode runs 8 bits per colour: one TMDS character per pixel.
UINT32 TmdsClockKHz(const DisplayOutput* output) {
  // At deeper colour the TMDS clock rises above the pixel clock, so the character rate is
  // computed. EnableHdmiDvi forces the 8-bit depth code under the same flag, and the two must
  // agree.
  return gDriver.lifecycle.RelaxedHardwareMode ? output->Timing.PixelClockKHz : HdmiTmdsCharacterRate(output);
}

}  // namespace

// There is no link training, so this runs straight through. Up to port power a failure undoes just
// the PLL; later failures go through DisableHdmiDvi. The port record may be missing, and each use
// of it is guarded.
EFI_STATUS EnableHdmiDvi(DisplayOutput* output, const ModeRequest* request) {
  const PortRecord* port = PortRecordOf(output);
  AllocatePlaneBuffer();
  ApplyPipeTuning();
  const UINT32 code = Relaxed() ? kDepthCode8 : ColorDepthCode(output);
  EFI_STATUS status = DisplayPllEnable(output, TmdsClockKHz(output));
  if (EFI_ERROR(status)) return status;
  status = PowerUpPort(output->PortNumber);
  if (EFI_ERROR(status)) {
    DisplayPllDisable(output);
    return status;
  }

  SelectTranscoderClock(output);
  SetLineTime(output);
  ProgramPipeSourceSize(output, request);
  ProgramPlaneSize(output, request);
  EnableScaler(output);
  UnmaskVblankEvent();
  ProgramTranscoderTiming(output, &output->Timing);
  SetPortFunctionDepth(code);
  SetPipeColorDepth(code);
  ProgramPortFunction(output, 0);
  // Noted before scrambling is set up, because the wait for the sink can only follow at the end,
  // once the signal is running.
  const BOOLEAN scrambled = HdmiScramblingNeeded(output);
  if (EFI_ERROR(HdmiSetScrambling(output))) {
    DisableHdmiDvi(output);  // what was switched on goes off again, in order
    return EFI_DEVICE_ERROR;
  }
  SetSyncPolarity(&output->Timing);
  EnablePortFunction();
  EnableTranscoder();
  if (gDriver.core.PlatformVariant == 1) PhySetDriveLevels(output, kHdmiPhyLanes, kHdmiVoltageSwing, 0);
  // Lane reversal has to be in place before the port buffer starts driving the lanes.
  if (port != nullptr && port->LaneReversal) SetPortLaneReversal(output->PortNumber);
  status = EnablePortBuffer(output->PortNumber);
  if (EFI_ERROR(status)) {
    DisableHdmiDvi(output);
    return status;
  }
  EnablePlane(output);
  // Behind a dual-mode port the adaptor decides: only the three HDMI-capable kinds get an AVI
  // infoframe. Without that flag the output kind decides, so a DVI output gets none.
  if (port != nullptr && port->DualModeHdmi) {
    const AdaptorKind adaptor = HdmiIdentifyAdaptor(port);
    if (adaptor == kAdaptorDualMode || adaptor == kAdaptorType2 || adaptor == kAdaptorHighRate)
      HdmiSendAviInfoframe(output);
  } else if (output->OutputKind == kOutputKindHdmi) {
    HdmiSendAviInfoframe(output);
  }
  if (scrambled) HdmiWaitScrambled(output);
  return EFI_SUCCESS;
}

// Also serves as the undo of a half-finished enable, so its steps must tolerate parts that were
// never switched on. FALSE means the port buffer stayed busy, and port power and PLL are then left
// running.
BOOLEAN DisableHdmiDvi(DisplayOutput* output) {
  if (output->OutputKind == kOutputKindHdmi) HdmiStopAviInfoframe();
  DisablePlane();
  DisableTranscoder();
  DisablePortFunction();
  DisableScaler();
  // Scrambling is cleared while the transcoder clock is still selected.
  HdmiClearScrambling(output);
  DeselectTranscoderClock();
  ClearPortLaneReversal(output->PortNumber);
  DisablePortBuffer(output->PortNumber);
  if (!WaitPortBufferIdle(output->PortNumber)) return FALSE;
  PowerDownPort(output->PortNumber);
  DisplayPllDisable(output);
  const BOOLEAN connected = !EFI_ERROR(IsPortConnected(output)) ? TRUE : FALSE;
  const PortRecord* port = PortRecordOf(output);
  const UINT32 variant = gDriver.core.PlatformVariant;
  // AUX power is dropped only for a native port on variants 2 to 4 with nothing attached; a
  // connected monitor keeps it, as in DisableDp.
  if (!Relaxed() && variant >= 2 && variant <= 4 && port != nullptr && port->AuxKind == kAuxKindNative && !connected)
    PowerDownAux(output);
  return TRUE;
}
