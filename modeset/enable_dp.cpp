// The DisplayPort and eDP enable and disable sequences, with the eDP link
// choice and the panel self refresh setup check.
#include "build_constants.h"
#include "core/display_pll.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/plane_registers.h"
#include "core/registers/port_registers.h"
#include "links/aux_channel.h"
#include "links/aux_message.h"
#include "links/backlight.h"
#include "links/color_depth.h"
#include "links/dp_training.h"
#include "links/dpcd.h"
#include "links/dsc.h"
#include "links/hdmi_link.h"
#include "links/hotplug.h"
#include "links/panel_power.h"
#include "links/port_function.h"
#include "modeset/enable_sequences.h"
#include "modeset/pipe_timing.h"
#include "modeset/plane.h"
#include "state/driver_state.h"
#include "state/kind_records.h"

namespace {

constexpr UINT8 kLaneCountBits = 0x1F;
// Table entries count in steps of 200 kHz: an entry of 13500 is 2,700,000 kHz, or 2.7 Gbit/s per
// lane.
constexpr UINT32 kRateTableUnitKHz = 200;
constexpr UINT32 kMaxEdpRateKHz = 8100000;
constexpr UINT8 kEdpRevisionOldRate = 3;
constexpr UINT8 kObsoleteRateCodeA = 4, kObsoleteRateCodeB = 1;
// Link rate codes count in steps of 270,000 kHz, so 30 stands for 8,100,000.
constexpr UINT8 kDpRate810Code = 30;
constexpr UINT32 kAuxKindNoPortPower = 2;
constexpr UINT8 kBacklightMethodAux = 5;
constexpr UINT32 kBacklightAuxReads[] = {0x701, 0x702, 0x720, 0x721, 0x722, 0x723, 0x724, 0x728};
// Function control 2 of a hidden tile's transcoder keeps only bit 2 when the
// tiles stop.
constexpr UINT32 kFuncCtl2KeptOnTileStop = 1u << 2;
constexpr UINT32 kPlaneEdpClear = (1u << 30) | (1u << 29);

BOOLEAN Relaxed() { return gDriver.lifecycle.RelaxedHardwareMode; }
UINT32 Variant() { return gDriver.core.PlatformVariant; }
// Variant 0 is outside this range as well as 4 and above; the eDP bits in the plane and pipe
// registers are touched for 1 to 3 alone.
BOOLEAN EarlyVariant() { return Variant() >= 1 && Variant() <= 3; }

VOID TransportOff() {
  // A transcoder above 3 has no transport register and yields 0; the test keeps that 0 from being
  // used as a register address.
  const UINT32 reg = TransportRegister(gDriver.modeset.CurrentTranscoder);
  if (reg != 0) RegClearBits32(reg, kTransportEnable);
}

// Read-modify-write of the sink's power byte, so that bits outside the power field keep their
// value. When the read fails nothing is written, and the read's error is the one reported. With
// `judge` FALSE the outcome is dropped and `status` may be null.
VOID SetPanelD3(UINT8 channel, BOOLEAN judge, EFI_STATUS* status) {
  UINT8 value = 0;
  EFI_STATUS s = AuxRead(channel, kDpcdSetPower, kAuxRequestNative, 1, 0, &value);
  if (!EFI_ERROR(s)) {
    value = (UINT8)((value & ~kDpcdSetPowerMask) | kDpcdSetPowerD3);
    s = AuxWrite(channel, kDpcdSetPower, kAuxRequestNative, 1, 0, &value);
  }
  if (judge && status != nullptr) *status = s;
}

// The common middle of both disables: scaler, the sink's decompression, lane
// reversal, port buffer and transport off; FALSE when the port buffer does
// not become idle (the disable stops there).
BOOLEAN StopScalerAndPort(const DisplayOutput* output) {
  DisableScaler();
  DscDisable(output);
  // This goes over the AUX channel, so it has to come before the callers power AUX down.
  SetSinkCompression(output, FALSE);
  ClearPortLaneReversal(output->PortNumber);
  DisablePortBuffer(output->PortNumber);
  TransportOff();
  // On FALSE both callers return at once, leaving the transcoder clock, the port power and the PLL
  // as they are: these are taken away only from a port buffer that has gone idle.
  return WaitPortBufferIdle(output->PortNumber);
}

// The rate (kHz) of the eDP link to try next.
EFI_STATUS EdpRate(PanelRecord* panel, UINT32* rateKHz) {
  // From revision 3 on, the rate comes from the panel's own table, starting at EdpRateIndex; older
  // panels give a single rate code. The index is advanced in the panel record itself, so a rate
  // skipped here stays skipped on the next attempt.
  if (panel->EdpRevision >= kEdpRevisionOldRate) {
    for (;;) {
      // Only the entries the panel reported count: those past EdpRateCount
      // are not rates the panel offers.
      if (panel->EdpRateIndex >= kEdpNoRateIndex || panel->EdpRateIndex >= kEdpRateTableSize ||
          panel->EdpRateIndex >= panel->EdpRateCount || panel->EdpRateTable[panel->EdpRateIndex] == 0)
        return EFI_DEVICE_ERROR;
      *rateKHz = (UINT32)panel->EdpRateTable[panel->EdpRateIndex] * kRateTableUnitKHz;
      // An entry the source cannot generate is passed over. Entry 12150 gives 2,430,000 kHz, which
      // is not in the supported list, so the loop moves to the next entry; 13500 gives 2,700,000
      // and is taken.
      if (EdpLinkRateSupported(*rateKHz)) return EFI_SUCCESS;
      ++panel->EdpRateIndex;
    }
  }
  *rateKHz = LinkRateOfCode(panel->EdpLinkRate);
  // LinkRateOfCode answers 0 for a code it does not know, which becomes an error here, before any
  // hardware is switched on for the attempt.
  return *rateKHz != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// Pipe, plane and transport once the eDP link is trained. A panel told to
// decompress gets the compressed stream or nothing: when the compression
// engines or the PPS cannot be set up, the pipe is not lit.
EFI_STATUS EdpLightPipe(DisplayOutput* output, PanelRecord* panel, const ModeRequest* request, UINT32 symbolKHz,
                        UINT32 lanes, UINT32 bpp, UINT32 code) {
  // The order matters: the link is already trained, the pipe, timing and depth registers are
  // filled next, and only then are port function, transcoder and plane enabled, in that order. The
  // one failure exit is the compression setup, which comes before the pipe registers are written.
  SetTransportPixelData();
  if (panel->Dsc.DscEnabled) {
    const EFI_STATUS status = DscEnable(output);
    if (EFI_ERROR(status)) {
      DscDisable(output);
      return status;
    }
  }
  SetLineTime(output);
  ProgramPipeSourceSize(output, request);
  ProgramPlaneSize(output, request);
  // The scaler is needed only when the requested picture differs in size from the panel's timing,
  // for example 1024x768 on a 1920x1080 panel.
  if (request->Width != output->Timing.HorizontalActive || request->Height != output->Timing.VerticalActive)
    EnableScaler(output);
  UnmaskVblankEvent();
  ProgramTranscoderTiming(output, &output->Timing);
  SetPortFunctionDepth(code);
  SetPipeColorDepth(code);
  ProgramLinkMN(output, output->Timing.PixelClockKHz, symbolKHz, lanes, bpp);
  // This may reset PsrVersion to 0, giving up self refresh for this panel; the mode itself still
  // goes ahead.
  if (panel->PsrVersion >= 2) CheckPsrSetupTime(output, symbolKHz, lanes);
  SetSyncPolarity(&output->Timing);
  SetStreamAttributeDepth(code);
  EnablePortFunction();
  EnableTranscoder();
  const UINT32 pipe = gDriver.modeset.CurrentPipe;
  if (EarlyVariant() && pipe < kPipeCount) RegSetBits32(PipeReg(kPipeAuxControl, pipe), kPipeAuxControlEdpBit);
  EnablePlane(output);
  const UINT32 plane = gDriver.modeset.CurrentPlane;
  if (EarlyVariant() && plane < kPlaneCount)
    RegUpdate32(kPlaneControl + kPlaneStride * plane, kPlaneEdpClear, kPlanePanelModeEdp);
  return EFI_SUCCESS;
}

// Only a panel whose backlight is driven over AUX goes on to the reads; for the others the result
// is success as soon as the backlight call returns. The bytes read are not used.
EFI_STATUS EdpBacklight(DisplayOutput* output, const PanelRecord* panel) {
  EdpBacklightOn(output);
  if (panel->BacklightMethod != kBacklightMethodAux) return EFI_SUCCESS;
  EFI_STATUS status = EFI_SUCCESS;
  for (UINT32 address : kBacklightAuxReads) {
    UINT8 value = 0;
    status = AuxRead(panel->AuxChannel, address, kAuxRequestNative, 1, 0, &value);
  }
  return status;
}

}  // namespace

// Gives the rate per lane in kHz, which is the code times 270,000: 20 gives 5,400,000. Callers
// must treat 0 as an unknown code.
UINT32 LinkRateOfCode(UINT8 code) {
  switch (code) {
    case kDpRate162: return 1620000;
    case kDpRate270: return 2700000;
    case 20: return 5400000;
    case kDpRate810Code: return 8100000;
    default: return 0;
  }
}

// Tells whether the source can run an eDP link at this rate. 6.48 and 6.75 Gbit/s exclude each
// other: variant 4 has the second, the other variants the first.
BOOLEAN EdpLinkRateSupported(UINT32 rateKHz) {
  if (rateKHz > kMaxEdpRateKHz) return FALSE;
  const UINT32 q = rateKHz / 10;
  switch (q) {
    case 162000: case 216000: case 270000: case 324000: case 432000: case 540000: case 810000: return TRUE;
    case 648000: return Variant() != 4 ? TRUE : FALSE;
    case 675000: return Variant() == 4 ? TRUE : FALSE;
    default: return FALSE;
  }
}

// Finds the first table entry whose payload carries the output's pixel clock, which is the slowest
// sufficient one when the table ascends. Whether the source supports the rate is not checked here;
// EdpRate does that and moves on from this index. Returns kEdpNoRateIndex when nothing fits, which
// EdpRate turns into EFI_DEVICE_ERROR.
UINT8 ChooseEdpRateIndex(const DisplayOutput* output) {
  const PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return kEdpNoRateIndex;
  const UINT32 lanes = panel->EdpLaneCaps & kLaneCountBits;
  const UINT32 bpp = ChooseBitsPerPixel(output);
  if (bpp == 0) return kEdpNoRateIndex;
  const UINT32 count = panel->EdpRateCount < kEdpRateTableSize ? panel->EdpRateCount : kEdpRateTableSize;
  for (UINT32 i = 0; i < count; ++i) {
    // Pixel clock in kHz that the link can carry: entry × 200 kHz × 8/10 for the channel coding ×
    // lanes / bits per pixel. With 4 lanes, entry 13500 and 24 bits this is 86,400,000 / 240 =
    // 360,000 kHz.
    const UINT32 capacity = (UINT32)(lanes * panel->EdpRateTable[i] * 1600u / (bpp * 10));
    if (capacity >= output->Timing.PixelClockKHz && capacity != 0xFFFFFFFF) return (UINT8)i;
  }
  return kEdpNoRateIndex;
}

// Decides whether the timing leaves the panel enough blanking for self refresh. It has no return
// value: a failed test sets PsrVersion to 0, and passing leaves the version alone. The capability
// byte is read over AUX only after the tests on the timing alone have passed.
VOID CheckPsrSetupTime(DisplayOutput* output, UINT32 symbolClockKHz, UINT32 laneCount) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return;
  const UINT64 p = output->Timing.PixelClockKHz;
  const UINT64 a = output->Timing.HorizontalActive, b = output->Timing.HorizontalBlank;
  const UINT64 vb = output->Timing.VerticalBlank;
  // The pixel clock is a divisor below, so a timing without one ends here with self refresh off.
  if (p == 0) {
    panel->PsrVersion = 0;
    return;
  }
  // The lane count and symbol clock conditions also protect the divisions: a symbol clock under
  // 1000 kHz would make the divisor 0.
  if (Variant() == 2 && panel->EdpRevision >= 5 && laneCount != 0 && symbolClockKHz >= 1000) {
    // Both values are in tenths of a nanosecond. A blank of 160 pixels at 138,500 kHz lasts 11552,
    // or 1155.2 ns; 4 lanes at 270,000 kHz need (15 + 11) symbols, 962. The blank must exceed the
    // need by at least 100, which is 10 ns.
    const UINT64 x = b * 10000000000ull / (p * 1000);
    const UINT64 y = (60 / laneCount + 11) * 10000ull / (symbolClockKHz / 1000);
    if (x < y + 100) {
      panel->PsrVersion = 0;
      return;
    }
  }
  // Line time in nanoseconds: 2080 pixels in total at 138,500 kHz take 15018 ns. Lines under 3500
  // ns are refused outright, lines under 5250 ns need at least 12 blank lines, and longer ones at
  // least 8.
  const UINT64 line = (a + b) * 1000000000ull / (p * 1000);
  if (line < 3500 || (line < 5250 && vb < 12) || (line >= 5250 && vb < 8)) {
    panel->PsrVersion = 0;
    return;
  }
  UINT8 caps = 0;
  const EFI_STATUS status = AuxRead(panel->AuxChannel, kDpcdPsrCapabilities, kAuxRequestNative, 1, 0, &caps);
  // Only a device error switches self refresh off here. After other read errors the capability
  // byte counts as 0, which selects the longest setup time, 330 µs.
  if (status == EFI_DEVICE_ERROR) {
    panel->PsrVersion = 0;
    return;
  }
  if (EFI_ERROR(status)) caps = 0;
  static const UINT64 kSetupNs[8] = {330000, 275000, 220000, 165000, 110000, 55000, 0, 330000};
  // Bits 3..1 select the setup time; the mask keeps the index within the eight entries, and the
  // last one is given the longest time again.
  const UINT64 setup = kSetupNs[(caps >> 1) & 0x7];
  // The setup must fit into the vertical blank less one line. At 15018 ns per line, 31 blank lines
  // give 450,540 ns and 330,000 fits; 22 lines give 315,378 ns and self refresh is dropped.
  if (vb == 0 || setup >= (vb - 1) * line) panel->PsrVersion = 0;
}

// Switches decompression in the sink on or off through its DPCD. The record alone does not settle
// the protocol, since a panel record may belong to MIPI DSI and a port record to HDMI or DVI;
// those outputs return without any AUX traffic.
VOID SetSinkCompression(const DisplayOutput* output, BOOLEAN on) {
  UINT8 channel = 0;
  UINT32 kind = 0;
  if (const PanelRecord* panel = PanelRecordOf(output)) {
    if (output->OutputKind != kOutputKindEdp) return;
    channel = panel->AuxChannel;
  } else if (const PortRecord* port = PortRecordOf(output)) {
    if (output->OutputKind != kOutputKindDp) return;
    channel = port->AuxChannel;
    kind = port->AuxKind;
  } else {
    return;
  }
  // A byte that could not be read is not written back: the write would
  // clear the sink's other bits. Neither result decides anything.
  UINT8 value = 0;
  if (EFI_ERROR(AuxRead(channel, kDpcdDscEnable, kAuxRequestNative, 1, kind, &value))) return;
  value = on ? (UINT8)(value | kDpcdDscEnableBit) : (UINT8)(value & ~kDpcdDscEnableBit);
  AuxWrite(channel, kDpcdDscEnable, kAuxRequestNative, 1, kind, &value);
}

// Each pass of the loop brings up PLL, port power, clock, transport and port buffer, then trains
// the link. If training fails, the pass is undone in reverse and the fallback adjusts the rate and
// lane count kept in the port record for the next one. The pipe and plane are programmed only
// after a trained link, so an untrained one never shows a picture.
EFI_STATUS EnableDp(DisplayOutput* output, const ModeRequest* request) {
  PortRecord* port = PortRecordOf(output);
  if (port == nullptr) return EFI_DEVICE_ERROR;
  AllocatePlaneBuffer();
  ApplyPipeTuning();
  // Variant 1 powers AUX for every port; variants 2 to 4 only for ports whose AUX kind is not
  // native. Under relaxed mode, and on other variants, this step is left out.
  if (!Relaxed() && (Variant() == 1 || (Variant() >= 2 && Variant() <= 4 && port->AuxKind != kAuxKindNative))) {
    const EFI_STATUS status = PowerUpAux(output);
    if (EFI_ERROR(status)) return status;
  }
  UINT32 bpp = ChooseBitsPerPixel(output);
  UINT32 code = ColorDepthCode(output);
  // The starting rate and lane count are kept because the fallback works against them and the
  // record is overwritten while attempts run.
  const UINT8 startRate = port->LinkRate;
  // The upper bits of the lane byte are flags, not part of the count: 0x84 means 4 lanes.
  // EnableTransport gets the whole byte because it needs the framing flag.
  const UINT8 startLanes = (UINT8)(port->DpLaneCaps & kLaneCountBits);
  port->LaneCount = startLanes;
  UINT32 rate = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (;;) {
    if (port->LinkRate != 0) {
      rate = LinkRateOfCode(port->LinkRate);
      if (rate == 0) {
        status = EFI_INVALID_PARAMETER;
        break;
      }
    }
    // One symbol is 10 bits on the wire, so 2,700,000 kHz gives a symbol clock of 270,000 kHz.
    const UINT32 symbol = rate / 10;
    // Depth and its code are passed by address and live outside the loop, so what is settled here
    // is what the link M/N and depth registers receive below, and what the next attempt starts
    // from.
    status = FitLinkBandwidth(output, port->LaneCount, symbol, &bpp, &code);
    if (EFI_ERROR(status)) break;
    ResetTransport();
    status = DisplayPllEnable(output, symbol);
    if (EFI_ERROR(status)) break;
    // Ports of this kind skip the port power step, and the undo below and DisableDp skip the
    // matching power-down; the three tests have to stay in agreement.
    if (port->AuxKind != kAuxKindNoPortPower) {
      status = PowerUpPort(output->PortNumber);
      if (EFI_ERROR(status)) break;
    }
    SelectTranscoderClock(output);
    ProgramPortFunction(output, port->LaneCount);
    EnableTransport(port->DpLaneCaps);
    SetPortLanes(output->PortNumber, port->LaneCount,
                 (port->AuxKind == kAuxKindNone || port->AuxKind == kAuxKindNative) && port->LaneReversal ? TRUE
                                                                                                        : FALSE);
    // A port buffer that does not wake carries no training pattern: the
    // attempt fails as an untrained link does.
    const UINT32 result =
        EFI_ERROR(EnablePortBuffer(output->PortNumber)) ? kDpTrainClockRecoveryFailed : DpTrainLink(output);
    if (result == kDpTrainLinkTrained) {
      if (port->PconHdmiLink && port->PconDscEncoder) PconStartHdmiLink(output);  // status not judged
      // A tiled output returns from here without this switch having been made.
      if (request->Arrangement != kArrangementTiled) SetTransportPixelData();
      SetLineTime(output);
      ProgramPipeSourceSize(output, request);
      ProgramPlaneSize(output, request);
      EnableScaler(output);
      UnmaskVblankEvent();
      ProgramLinkMN(output, output->Timing.PixelClockKHz, symbol, port->LaneCount, bpp);
      // The tile's transcoder is tied to its partner before its timing is written and before it is
      // enabled.
      if (request->Arrangement == kArrangementTiled) SetTranscoderPortSync(output);
      ProgramTranscoderTiming(output, &output->Timing);
      SetPortFunctionDepth(code);
      SetPipeColorDepth(code);
      SetSyncPolarity(&output->Timing);
      SetStreamAttributeDepth(code);
      EnablePortFunction();
      EnableTranscoder();
      // Plane offset and pipe joining are in place before EnablePlane, so the plane starts with
      // its tile's part of the picture.
      if (request->Arrangement == kArrangementTiled) {
        SetTilePlaneOffset(output, request);
        SetPipeJoining(output, TRUE);
      }
      EnablePlane(output);
      return EFI_SUCCESS;
    }
    DisablePortBuffer(output->PortNumber);
    TransportOff();
    // A port buffer that is still busy ends the attempts: its clock, power and PLL are not taken
    // away from under it.
    if (!WaitPortBufferIdle(output->PortNumber)) {
      status = EFI_TIMEOUT;
      break;
    }
    DisablePortFunction();
    DeselectTranscoderClock();
    if (port->AuxKind != kAuxKindNoPortPower) PowerDownPort(output->PortNumber);
    DisplayPllDisable(output);
    // The training result tells the fallback which phase failed. An error from it means there is
    // nothing left to try and becomes the return value.
    status = DpFallbackAfterTraining(port, result, startRate, startLanes);
    if (EFI_ERROR(status)) break;
  }
  // The next enable must start from the original rate and lane count, not from the last reduced
  // ones.
  port->LinkRate = startRate;
  port->LaneCount = startLanes;
  return status;
}

// Stops from the picture outwards: plane, transcoder, port function, then port buffer, clock,
// power and PLL. Returns FALSE only when the port buffer does not go idle. `request` may be null,
// which counts as not tiled, and a missing port record is tolerated too.
BOOLEAN DisableDp(DisplayOutput* output, const ModeRequest* request) {
  const PortRecord* port = PortRecordOf(output);
  const BOOLEAN tiled = request != nullptr && request->Arrangement == kArrangementTiled;
  DisablePlane();
  if (tiled) SetTilePlaneOffset(output, request);
  DisableTranscoder();
  DisablePortFunction();
  if (tiled) {
    const UINT32 t = gDriver.modeset.CurrentTranscoder;
    // The identity is examined through its first byte, the Valid field of TileIdentity, so that
    // field must stay first.
    const BOOLEAN validTile = output->TileIdentity != nullptr && *(const UINT8*)output->TileIdentity == kTileIdentityValid;
    if (output->HiddenTile && validTile && t < kTranscoderCount) {
      const UINT32 reg = TranscoderReg(kTransFuncCtl2, t);
      RegWrite32(reg, RegRead32(reg) & kFuncCtl2KeptOnTileStop);
      RegClearBits32(reg, kFuncCtl2SyncEnable);
    }
    SetPipeJoining(output, FALSE);
  }
  if (!StopScalerAndPort(output)) return FALSE;
  DeselectTranscoderClock();
  if (port == nullptr || port->AuxKind != kAuxKindNoPortPower) PowerDownPort(output->PortNumber);
  DisplayPllDisable(output);
  // The connection is checked before AUX power is dropped, since the answer decides whether it may
  // be dropped at all.
  const BOOLEAN connected = !EFI_ERROR(IsPortConnected(output)) ? TRUE : FALSE;
  if (Relaxed()) return TRUE;
  // A native port with a monitor still attached keeps its AUX power on these variants, matching
  // EnableDp, which does not power AUX up for such a port.
  if (Variant() >= 2 && Variant() <= 4 && port != nullptr && port->AuxKind == kAuxKindNative && connected) return TRUE;
  PowerDownAux(output);
  return TRUE;
}

// Picks a starting rate, then loops: panel supply, PLL, port, training and pipe. An attempt that
// does not light the panel is switched off step by step, supply included, before a slower or
// different link is tried. Success is returned through EdpBacklight, so the backlight comes on
// only over a lit pipe.
EFI_STATUS EnableEdp(DisplayOutput* output, const ModeRequest* request) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return EFI_DEVICE_ERROR;
  // A segmented panel can be driven from pipe 0 alone.
  if (panel->SegmentedPanel && output->Pipe != 0) return EFI_DEVICE_ERROR;
  // A line the panel's slices do not tile cannot be sent compressed (the PPS
  // has one slice width): the mode is refused for compression and runs
  // uncompressed, as for a panel without it.
  if (panel->Dsc.DscEnabled && !DscSlicesTileLine(output)) panel->Dsc.DscEnabled = 0;
  // Neither value is a DisplayPort link rate code and LinkRateOfCode would refuse them, so the
  // panel record is changed to 8.1 Gbit/s.
  if (panel->EdpRevision < kEdpRevisionOldRate &&
      (panel->EdpLinkRate == kObsoleteRateCodeA || panel->EdpLinkRate == kObsoleteRateCodeB))
    panel->EdpLinkRate = kDpRate810Code;
  AllocatePlaneBuffer();
  ApplyPipeTuning();
  EFI_STATUS status;
  if (!Relaxed()) {
    status = PowerUpAux(output);
    if (EFI_ERROR(status)) return status;
  }
  UINT32 bpp = ChooseBitsPerPixel(output);
  if (panel->EdpRevision >= kEdpRevisionOldRate) {
    // Fast training has no negotiation, so the stored rate must be found among the panel's entries
    // and be one the source supports. Otherwise the rate is chosen by bandwidth.
    if (panel->FastTraining) {
      UINT8 index = kEdpNoRateIndex;
      const UINT32 count = panel->EdpRateCount < kEdpRateTableSize ? panel->EdpRateCount : kEdpRateTableSize;
      for (UINT32 i = 0; i < count && index == kEdpNoRateIndex; ++i)
        if (panel->EdpRateTable[i] == panel->FastTrainingRate) index = (UINT8)i;
      if (index == kEdpNoRateIndex || !EdpLinkRateSupported((UINT32)panel->EdpRateTable[index] * kRateTableUnitKHz))
        return EFI_DEVICE_ERROR;
      panel->EdpRateIndex = index;
    } else {
      panel->EdpRateIndex = ChooseEdpRateIndex(output);
    }
  }
  for (;;) {
    UINT32 rate = 0;
    status = EdpRate(panel, &rate);
    if (EFI_ERROR(status)) return status;
    status = EdpPanelPowerOn(output, panel->EdpSetPowerCapable ? TRUE : FALSE);
    if (EFI_ERROR(status)) return status;
    // Written on every pass, because the panel was powered off between attempts.
    AuxWrite(panel->AuxChannel, kDpcdSourceOui, kAuxRequestNative, sizeof(build::kDpSourceOui), 0,
             build::kDpSourceOui);
    UINT32 code = ColorDepthCode(output);
    const UINT32 lanes = panel->FastTraining ? panel->FastLaneCount : (panel->EdpLaneCaps & kLaneCountBits);
    const UINT32 symbol = rate / 10;
    // Newer panels had their table rate chosen beforehand, by bandwidth or by fast training; for a
    // single rate code the fit is checked here.
    if (panel->EdpRevision < kEdpRevisionOldRate) {
      status = FitLinkBandwidth(output, lanes, symbol, &bpp, &code);
      if (EFI_ERROR(status)) {
        PanelPowerOff(output);
        return status;
      }
    }
    ResetTransport();
    status = DisplayPllEnable(output, symbol);
    if (EFI_ERROR(status)) {
      PanelPowerOff(output);
      return status;
    }
    status = PowerUpPort(output->PortNumber);
    if (EFI_ERROR(status)) {
      // Nothing may stay on without an owner: the PLL and the panel supply.
      DisplayPllDisable(output);
      PanelPowerOff(output);
      return status;
    }
    SelectTranscoderClock(output);
    ProgramPortFunction(output, lanes);
    EnableTransport(panel->EdpLaneCaps);
    // The overlap field and enable bit are rebuilt from the panel record, while the bits in
    // kSegmentedPanelKeep survive.
    if (panel->SegmentedPanel)
      RegWrite32(kSegmentedPanelControl, (RegRead32(kSegmentedPanelControl) & kSegmentedPanelKeep) |
                                             ((UINT32)panel->SegmentOverlap << kSegmentedPanelOverlapShift) |
                                             kSegmentedPanelEnable);
    SetPortLanes(output->PortNumber, lanes, panel->LaneReversal ? TRUE : FALSE);
    const BOOLEAN buffer = !EFI_ERROR(EnablePortBuffer(output->PortNumber)) ? TRUE : FALSE;
    const BOOLEAN dsc = panel->Dsc.DscEnabled ? TRUE : FALSE;
    // The sink is told to decompress before training, ahead of the first compressed pixel; the
    // failure path below takes it back.
    if (dsc) SetSinkCompression(output, TRUE);

    // This stays the result when the port buffer does not wake or fast training fails, so the
    // fallback treats both as a failed clock recovery.
    UINT32 result = kDpTrainClockRecoveryFailed;
    BOOLEAN trained = FALSE;
    BOOLEAN auxFailed = FALSE;
    if (!buffer) {
      // A port buffer that does not wake carries no training pattern.
    } else if (panel->FastTraining) {
      trained = !EFI_ERROR(DpFastTrainLink(output)) ? TRUE : FALSE;
    } else {
      result = DpTrainLink(output);
      auxFailed = result == kDpTrainAuxFailure ? TRUE : FALSE;
      trained = result == kDpTrainLinkTrained ? TRUE : FALSE;
    }
    EFI_STATUS lit = EFI_DEVICE_ERROR;
    if (trained) {
      lit = EdpLightPipe(output, panel, request, symbol, lanes, bpp, code);
      if (!EFI_ERROR(lit)) return EdpBacklight(output, panel);
    }

    // Not lit: what this attempt switched on goes off again, in order. A
    // port buffer that does not go idle stops the undo there, reported.
    if (dsc) SetSinkCompression(output, FALSE);
    DisablePortBuffer(output->PortNumber);
    TransportOff();
    if (!WaitPortBufferIdle(output->PortNumber)) return EFI_TIMEOUT;
    if (panel->EdpSetPowerCapable) {
      EFI_STATUS aux = EFI_SUCCESS;
      SetPanelD3(panel->AuxChannel, TRUE, &aux);
      if (EFI_ERROR(aux)) return aux;
    }
    PanelPowerOff(output);
    DisablePortFunction();
    DeselectTranscoderClock();
    PowerDownPort(output->PortNumber);
    DisplayPllDisable(output);
    // A link that trained but whose pipe could not be lit, or a panel that
    // stopped answering AUX, gets no other rate.
    if (trained || auxFailed) return EFI_DEVICE_ERROR;
    // The fallback also receives a freshly computed table index, since EdpRate may have advanced
    // the stored one. Whatever error it gives, the caller sees EFI_DEVICE_ERROR.
    status = EdpFallbackAfterTraining(panel, result, ChooseEdpRateIndex(output));
    if (EFI_ERROR(status)) return EFI_DEVICE_ERROR;
  }
}

// Mirrors the enable: backlight first so that the shutdown is not visible, panel supply and PLL
// near the end. An output without a panel record has nothing to stop and counts as done.
BOOLEAN DisableEdp(DisplayOutput* output) {
  PanelRecord* panel = PanelRecordOf(output);
  if (panel == nullptr) return TRUE;
  EdpBacklightOff(output);
  const UINT32 plane = gDriver.modeset.CurrentPlane;
  const UINT32 pipe = gDriver.modeset.CurrentPipe;
  const UINT32 t = gDriver.modeset.CurrentTranscoder;
  // The eDP mode bits leave the plane register before the plane is disabled, and the pipe's bit
  // follows before the transcoder stops.
  if (EarlyVariant() && plane < kPlaneCount) RegClearBits32(kPlaneControl + kPlaneStride * plane, kPlanePanelModeMask);
  DisablePlane();
  if (EarlyVariant() && pipe < kPipeCount) RegClearBits32(PipeReg(kPipeAuxControl, pipe), kPipeAuxControlEdpBit);
  DisableTranscoder();
  if ((Variant() == 2 || Variant() == 3) && t <= 1) RegClearBits32(TranscoderReg(kTransFuncCtl2, t), kFuncCtl2SharedTiming);
  DisablePortFunction();
  if (!StopScalerAndPort(output)) return FALSE;
  DeselectTranscoderClock();
  // The sink is sent to D3 while it still has supply and AUX. The result is ignored because its
  // power is removed next.
  if (panel->EdpSetPowerCapable) SetPanelD3(panel->AuxChannel, FALSE, nullptr);
  PanelPowerOff(output);
  PowerDownPort(output->PortNumber);
  DisplayPllDisable(output);
  // The shared timing block serves transcoders 0 and 1, so it is switched off only when neither
  // still has its shared timing bit set.
  if ((Variant() == 2 || Variant() == 3) && panel->SharedTimingOffAllowed &&
      (RegRead32(TranscoderReg(kTransFuncCtl2, 0)) & kFuncCtl2SharedTiming) == 0 &&
      (RegRead32(TranscoderReg(kTransFuncCtl2, 1)) & kFuncCtl2SharedTiming) == 0)
    RegClearBits32(kSharedTimingControl, kSharedTimingEnable);
  if (!Relaxed()) PowerDownAux(output);
  return TRUE;
}
