#include "links/port_function.h"

#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/port_registers.h"
#include "links/color_depth.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kPortAliasBase = 8;  // ports 8 and 9 power as ports 0 and 1
constexpr UINT32 kPortAliasCount = 2;

BOOLEAN TranscoderInRange() { return gDriver.modeset.CurrentTranscoder < kTranscoderCount; }
UINT32 FuncCtl() { return TranscoderReg(kTransFuncCtl, gDriver.modeset.CurrentTranscoder); }

// The power bits of a port (aliases included); 0 when it has none.
UINT32 PowerRequestMask(UINT32 port) {
  if (port >= kPortAliasBase && port < kPortAliasBase + kPortAliasCount) port -= kPortAliasBase;
  return port < kPortTableSize ? 1u << kPortPowerRequestBit[port] : 0;
}
UINT32 PowerStateMask(UINT32 port) {
  if (port >= kPortAliasBase && port < kPortAliasBase + kPortAliasCount) port -= kPortAliasBase;
  return port < kPortTableSize ? 1u << kPortPowerStateBit[port] : 0;
}

// The port buffer register of a port; 0 when it has none.
UINT32 PortBuffer(UINT32 port) {
  for (const PortBufferEntry& entry : kPortBuffers)
    if (entry.Port == port) return entry.Register;
  return 0;
}

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }

}  // namespace

VOID SelectTranscoderClock(const DisplayOutput* output) {
  if (!TranscoderInRange()) return;
  const UINT32 select = output->PortNumber < kPortTableSize ? kPortClockSelect[output->PortNumber] : 0;
  RegUpdate32(kTransClockSelect + kTransClockSelectStride * gDriver.modeset.CurrentTranscoder, kClockSelectMask,
              select << kClockSelectShift);
}

VOID DeselectTranscoderClock() {
  if (!TranscoderInRange()) return;
  RegClearBits32(kTransClockSelect + kTransClockSelectStride * gDriver.modeset.CurrentTranscoder, kClockSelectMask);
}

VOID ProgramPortFunction(const DisplayOutput* output, UINT32 laneCount) {
  if (!TranscoderInRange()) return;
  const UINT32 reg = FuncCtl();
  const UINT32 select = output->PortNumber < kPortTableSize ? kPortFunctionSelect[output->PortNumber] : 0;
  RegUpdate32(reg, kFuncCtlPortMask, select << kFuncCtlPortShift);
  switch (output->OutputKind) {
    case kOutputKindEdp:
    case kOutputKindDp:
      RegUpdate32(reg, kFuncCtlModeBit26 | kFuncCtlModeBit24, kFuncCtlModeBit25);
      break;
    case kOutputKindHdmi:
      RegClearBits32(reg, kFuncCtlModeMask);
      break;
    case kOutputKindDvi:
      RegUpdate32(reg, kFuncCtlModeBit26 | kFuncCtlModeBit25, kFuncCtlModeBit24);
      break;
    default:
      break;
  }
  switch (laneCount) {
    case 1:
      RegClearBits32(reg, kFuncCtlLaneBit3 | kFuncCtlLaneBit2 | kFuncCtlLaneBit1);
      break;
    case 2:
      RegUpdate32(reg, kFuncCtlLaneBit3 | kFuncCtlLaneBit2, kFuncCtlLaneBit1);
      break;
    case 4:
      RegUpdate32(reg, kFuncCtlLaneBit3, kFuncCtlLaneBit2 | kFuncCtlLaneBit1);
      break;
    default:
      break;
  }
}

VOID SetPortFunctionDepth(UINT32 depthCode) {
  if (!TranscoderInRange()) return;
  RegUpdate32(FuncCtl(), kFuncCtlDepthMask, PortFunctionDepthField(depthCode) << kFuncCtlDepthShift);
}

VOID SetSyncPolarity(const DisplayTiming* timing) {
  if (!TranscoderInRange()) return;
  if (timing->HorizontalSyncPolarity == kSyncPolarityNotGiven || timing->VerticalSyncPolarity == kSyncPolarityNotGiven)
    return;
  const UINT32 reg = FuncCtl();
  if (timing->HorizontalSyncPolarity == kSyncPolarityPositive) {
    RegSetBits32(reg, kFuncCtlHSyncPositive);
  } else {
    RegClearBits32(reg, kFuncCtlHSyncPositive);
  }
  if (timing->VerticalSyncPolarity == kSyncPolarityPositive) {
    RegSetBits32(reg, kFuncCtlVSyncPositive);
  } else {
    RegClearBits32(reg, kFuncCtlVSyncPositive);
  }
}

VOID EnablePortFunction() {
  if (!TranscoderInRange()) return;
  const UINT32 reg = FuncCtl();
  RegWrite32(reg, (RegRead32(reg) & ~kFuncCtlInputMask) | (gDriver.modeset.CurrentTranscoder << kFuncCtlInputShift) |
                      kFuncCtlEnableBits);
}

VOID DisablePortFunction() {
  if (!TranscoderInRange()) return;
  const UINT32 reg = FuncCtl();
  RegWrite32(reg, RegRead32(reg) & kFuncCtlDisableKeep);
}

UINT32 TransportRegister(UINT32 transcoder) {
  return transcoder < kTranscoderCount ? TranscoderReg(kTransportControl, transcoder) : 0;
}

VOID ResetTransport() {
  const UINT32 reg = TransportRegister(gDriver.modeset.CurrentTranscoder);
  if (reg == 0) return;
  const UINT32 value = RegRead32(reg);
  if ((value & kTransportEnable) == 0) return;
  const UINT32 idle = (value & ~(kTransportPatternBit10 | kTransportPatternBit8)) | kTransportPatternBit9;
  RegWrite32(reg, idle);
  Stall(kTransportResetSettleUs);
  RegWrite32(reg, idle & ~kTransportEnable);
}

VOID EnableTransport(UINT8 sinkLaneByte) {
  const UINT32 reg = TransportRegister(gDriver.modeset.CurrentTranscoder);
  if (reg == 0) return;
  const UINT32 framing = (sinkLaneByte & kSinkLaneEnhancedFraming) != 0 ? kTransportEnhancedFraming : 0;
  RegUpdate32(reg, kTransportEnhancedFraming | kTransportPatternMask, framing);
  RegSetBits32(reg, kTransportEnable);
}

VOID SetTransportPixelData() {
  const UINT32 reg = TransportRegister(gDriver.modeset.CurrentTranscoder);
  if (reg == 0) return;
  RegUpdate32(reg, kTransportPatternBit10, kTransportPixelData);
}

EFI_STATUS PowerUpPort(UINT32 port) {
  RegSetBits32(kPortPowerControl, PowerRequestMask(port));
  const UINT32 state = PowerStateMask(port);
  const UINT32 reads = Relaxed() ? kPortPowerRelaxedPolls : kPortPowerUpReads;
  for (UINT32 i = 0; i < reads; ++i) {
    if ((RegRead32(kPortPowerControl) & state) != 0) return EFI_SUCCESS;
    Stall(1);
  }
  // A well that did not come up is not left requested: nothing switches it
  // off later, as the enable that asked for it failed.
  RegClearBits32(kPortPowerControl, PowerRequestMask(port));
  return EFI_DEVICE_ERROR;
}

VOID PowerDownPort(UINT32 port) {
  const UINT32 request = PowerRequestMask(port);
  if (request != 0) RegClearBits32(kPortPowerControl, request);
  const UINT32 state = PowerStateMask(port);
  const UINT32 stalls = Relaxed() ? kPortPowerRelaxedPolls : kPortPowerDownStalls;
  for (UINT32 i = 0; i < stalls && (RegRead32(kPortPowerControl) & state) != 0; ++i) Stall(1);
}

BOOLEAN IsPortBufferEnabled(UINT32 port) {
  const UINT32 reg = PortBuffer(port);
  return (reg != 0 && (RegRead32(reg) & kPortBufferEnable) != 0) ? TRUE : FALSE;
}

EFI_STATUS EnablePortBuffer(UINT32 port) {
  const UINT32 reg = PortBuffer(port);
  if (reg == 0) return EFI_SUCCESS;
  RegSetBits32(reg, kPortBufferEnable);
  const UINT32 step = Relaxed() ? kPortBufferEnableRelaxedStepUs : kPortBufferEnableStepUs;
  for (UINT32 i = 0; i < kPortBufferEnablePolls; ++i) {
    Stall(step);
    if ((RegRead32(reg) & kPortBufferIdle) == 0) return EFI_SUCCESS;
  }
  // A buffer that stays idle (no port power, no port clock) sends nothing;
  // relaxed hardware does not report its buffer state.
  return Relaxed() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

VOID DisablePortBuffer(UINT32 port) {
  const UINT32 reg = PortBuffer(port);
  if (reg != 0) RegClearBits32(reg, kPortBufferEnable);
}

BOOLEAN WaitPortBufferIdle(UINT32 port) {
  if (Relaxed()) return TRUE;
  const UINT32 reg = PortBuffer(port);
  if (reg == 0) return TRUE;
  if ((RegRead32(reg) & kPortBufferIdle) != 0) return TRUE;
  for (UINT32 i = 0; i < kPortBufferIdleStalls; ++i) {
    Stall(1);
    if ((RegRead32(reg) & kPortBufferIdle) != 0) return TRUE;
  }
  return FALSE;
}

VOID SetPortLanes(UINT32 port, UINT32 laneCount, BOOLEAN reversal) {
  const UINT32 reg = PortBuffer(port);
  if (reg == 0) return;
  // Bits 3:1 hold lanes - 1, so the register value is lanes x 2 - 2.
  RegUpdate32(reg, kPortBufferLaneMask, (laneCount * 2 - 2) & kPortBufferLaneMask);
  if (reversal) RegSetBits32(reg, kPortBufferLaneReversal);
}

VOID SetPortLaneReversal(UINT32 port) {
  const UINT32 reg = PortBuffer(port);
  if (reg != 0) RegSetBits32(reg, kPortBufferLaneReversal);
}

VOID ClearPortLaneReversal(UINT32 port) {
  const UINT32 reg = PortBuffer(port);
  if (reg != 0 && (RegRead32(reg) & kPortBufferLaneReversal) != 0) RegClearBits32(reg, kPortBufferLaneReversal);
}

VOID RecordActiveOutput(const DisplayOutput* output) {
  UINT32 mask = 0;
  if (output->AcpiDisplayType == kAcpiDisplayInternalPanel) {
    mask = output->DisplayIndex == 0 ? kActivePanelFirst : kActivePanelOther;
  } else if (output->AcpiDisplayType == kAcpiDisplayExternal && output->DisplayIndex < kActiveExternalCount) {
    mask = kActiveExternal[output->DisplayIndex];
  }
  if (output->Plane == 1) mask <<= kActivePlaneShift;
  if (output->Plane == 2) mask <<= 2 * kActivePlaneShift;
  RegSetBits32(kActiveOutputRecord, mask);
}

VOID ClearActiveOutputs() { RegWrite32(kActiveOutputRecord, 0); }
