/*
 * Turns a request into lit outputs: what no longer matches is switched off, the core clock is
 * updated for the new pixel rates, and each slot then gets a full enable, a plane-and-scaler
 * change or nothing. RequestedOutputs holds what is wanted and ActiveOutputs what is lit, compared
 * slot by slot. Registers are addressed through the current pipe, plane and transcoder, so an
 * output needs its indexes assigned and made current first. A tiled display takes two neighbouring
 * pipes, its partner tile being handled before the output itself.
 */
#include "modeset/mode_set.h"

#include "core/core_clock.h"
#include "core/graphics_memory.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/plane_registers.h"
#include "core/registers/port_registers.h"
#include "links/dsi.h"
#include "links/port_function.h"
#include "modeset/enable_sequences.h"
#include "modeset/pipe_timing.h"
#include "modeset/plane.h"
#include "state/driver_state.h"
#include "state/kind_records.h"
#include "state/modeset_state.h"

namespace {

constexpr UINT32 kTransportSwitchUs = 200;

BOOLEAN HasTilePartner(const DisplayOutput* output) {
  return output != nullptr && output->TileMaster != 0 && output->HiddenTile == 0 && output->TilePartner != nullptr;
}

BOOLEAN TileIdentityValid(const DisplayOutput* output) {
  return output->TileIdentity != nullptr && *(const UINT8*)output->TileIdentity == kTileIdentityValid;
}

UINT8 FeatureFlagOf(const DisplayOutput* output) {
  if (const PanelRecord* panel = PanelRecordOf(output)) return panel->FeatureFlag;
  if (const PortRecord* port = PortRecordOf(output)) return port->FeatureFlag;
  return 0;
}

// Whether the display behind an output is known without re-reading it: it
// has an EDID or is the built-in panel.
BOOLEAN KnownDisplay(const DisplayOutput* output) {
  return output->Edid != nullptr || output->AcpiDisplayType == kAcpiDisplayInternalPanel;
}

// Resets the bookkeeping only, without a register write, so the hardware has to be off by then.
VOID Release(DisplayOutput* output) {
  output->Pipe = kNoPipe;
  output->Pll = kNoPll;
  output->Plane = kNoPlane;
  output->Transcoder = kNoTranscoder;
}

// Pipe, plane and transcoder share one index, while the PLL follows the port: port 2 gets PLL 3,
// and a port above 4 gets PLL 0.
VOID Assign(DisplayOutput* output, UINT32 index) {
  output->Pipe = output->Plane = output->Transcoder = index;
  output->Pll = output->PortNumber <= 4 ? output->PortNumber + 1 : 0;
}

CoreClockDemand DemandOf(const DisplayOutput* output) {
  CoreClockDemand d{};
  d.PixelClockKHz = output->Timing.PixelClockKHz;
  d.OutputKind = output->OutputKind;
  d.AcpiDisplayType = (UINT32)output->AcpiDisplayType;
  if (const PanelRecord* panel = PanelRecordOf(output)) {
    d.CompressionEnabled = panel->CompressionEnabled ? TRUE : FALSE;
    d.SlicePerLineSetting = panel->Compression.SlicePerLine;
  }
  return d;
}

// Every requested output and, for a tiled request, the partner tile its
// own pipe drives: one pixel stream each.
constexpr UINTN kMaxDemands = kOutputSlotCount * 2;

// What the requested outputs ask of the core clock; returns their count.
UINTN RequestedDemands(const ModeRequest* request, CoreClockDemand (&demands)[kMaxDemands]) {
  // Reads RequestedOutputs, which SetDisplayMode empties as it lights the slots, so the demands
  // have to be gathered before that loop.
  UINTN count = 0;
  for (DisplayOutput* output : gDriver.modeset.RequestedOutputs) {
    if (output == nullptr) continue;
    demands[count++] = DemandOf(output);
    if (request->Arrangement == kArrangementTiled && output->HiddenTile == 0 && output->TileMaster != 0 &&
        output->TilePartner != nullptr)
      demands[count++] = DemandOf(output->TilePartner);
  }
  return count;
}

// The core clock must carry the pixel rate of every requested output.
EFI_STATUS UpdateCoreClock(BOOLEAN fit, const ModeRequest* request) {
  CoreClockDemand demands[kMaxDemands];
  const UINTN count = RequestedDemands(request, demands);
  const EFI_STATUS status = CoreClockUpdate(fit, demands, count);
  return EFI_ERROR(status) ? EFI_DEVICE_ERROR : status;
}

// Whether the running core clock carries the requested outputs together:
// pipes it does not carry underrun, whatever their enables report.
BOOLEAN RequestedOutputsCarried(const ModeRequest* request) {
  CoreClockDemand demands[kMaxDemands];
  const UINTN count = RequestedDemands(request, demands);
  // Judges the clock that is running now, so an update that failed can still pass here when the
  // old clock is fast enough.
  return CoreClockCarriesSum(gDriver.core.Clock.CurrentCoreClockMHz, demands, count);
}

VOID SwitchOffSlot(UINT32 slot, const ModeRequest* request) {
  DisplayOutput* active = gDriver.modeset.ActiveOutputs[slot];
  if (active == nullptr) return;
  // Only what is off is released: a disable that stopped at a port buffer
  // that stayed busy keeps its PLL, pipe and port on the books.
  if (HasTilePartner(active) && IsPortBufferEnabled(active->TilePartner->PortNumber) &&
      !EFI_ERROR(DisableOutput(active->TilePartner, request)))
    Release(active->TilePartner);
  if (!EFI_ERROR(DisableOutput(active, request))) Release(active);
  ClearActiveOutputs();
  gDriver.modeset.ActiveOutputs[slot] = nullptr;
}

// Expects a lit slot: the caller skips empty ones. An output with no EDID that is not the built-in
// panel counts as changed, because another display may have been plugged in behind the same port.
BOOLEAN SlotUnchanged(UINT32 slot) {
  const DisplayOutput* active = gDriver.modeset.ActiveOutputs[slot];
  const DisplayOutput* requested = gDriver.modeset.RequestedOutputs[slot];
  return requested != nullptr && requested->OutputKind == active->OutputKind &&
         requested->PortNumber == active->PortNumber && requested->TileMaster == active->TileMaster &&
         KnownDisplay(active);
}

// The two halves of a tiled DisplayPort display start their pixel data
// together, partner first.
VOID StartTiledTransports(const DisplayOutput* output, const DisplayOutput* partner) {
  // The array order puts the partner first. An address of 0 is skipped, and the stall separates
  // one switch from the next.
  const UINT32 registers[2] = {TransportRegister(partner->Transcoder), TransportRegister(output->Transcoder)};
  for (UINT32 reg : registers) {
    if (reg == 0) continue;
    RegUpdate32(reg, kTransportPatternBit10, kTransportPixelData);
    Stall(kTransportSwitchUs);
  }
}

// With a partner the pair takes two adjacent indexes: for slot 0 the partner gets pipe 0 and the
// output pipe 1, for slot 1 they get 1 and 2. Without one the output takes the slot's own index.
EFI_STATUS FullEnable(UINT32 slot, DisplayOutput* output, DisplayOutput* partner, const ModeRequest* request) {
  if (partner != nullptr) {
    Assign(partner, slot);
    Assign(output, slot + 1);
    output->PartnerPipe = output->PartnerPlane = output->PartnerTranscoder = slot;
  } else {
    Assign(output, slot);
  }
  if (!IsPipeAvailable(output->Pipe) || (partner != nullptr && !IsPipeAvailable(partner->Pipe)))
    return EFI_DEVICE_ERROR;
  if (partner != nullptr && EFI_ERROR(EnableOutput(partner, request))) return EFI_DEVICE_ERROR;
  if (EFI_ERROR(EnableOutput(output, request))) {
    // The failed enable undid itself; the partner it lit goes off again.
    if (partner != nullptr && IsPortBufferEnabled(partner->PortNumber) && !EFI_ERROR(DisableOutput(partner, request)))
      Release(partner);
    Release(output);
    return EFI_DEVICE_ERROR;
  }
  if (request->Arrangement == kArrangementTiled && partner != nullptr &&
      (output->OutputKind == kOutputKindDp || partner->OutputKind == kOutputKindDp) &&
      (TileIdentityValid(output) || TileIdentityValid(partner)))
    StartTiledTransports(output, partner);
  return EFI_SUCCESS;
}

VOID ClearFramebuffer(const ModeRequest* request) {
  if (gDriver.lifecycle.ReenumerationInProgress) return;
  const UINT64 length = RequestFramebufferBytes(request->Width, request->Height, request->BytesPerPixel);
  const UINT64 base = gDriver.core.GraphicsMemory.FramebufferCpuAddress;
  if (length == 0 || base == 0) return;
  MemSet((VOID*)(UINTN)base, (UINTN)length, 0);
}

}  // namespace

// At 1366x768 with 4 bytes per pixel a line takes 5464 bytes, padded to 5504, and the request
// covers 4227072 bytes. Widening to 64 bits before the multiplication prevents overflow.
UINT64 RequestFramebufferBytes(UINT32 width, UINT32 height, UINT32 bytesPerPixel) {
  const UINT64 stride = ((UINT64)bytesPerPixel * width + 63) & ~(UINT64)63;
  return stride * height;
}

// The capability bits mean fused off, so a clear bit makes the pipe available. A pipe beyond 2,
// kNoPipe included, is refused without a register read.
BOOLEAN IsPipeAvailable(UINT32 pipe) {
  const UINT32 fused = pipe == 0 ? kPipe0Fused : pipe == 1 ? kPipe1Fused : pipe == 2 ? kPipe2Fused : 0;
  if (fused == 0) return FALSE;
  return (RegRead32(kDisplayCapability) & fused) == 0 ? TRUE : FALSE;
}

EFI_STATUS SetDisplayMode(OutputPair* pair, const ModeRequest* request) {
  if (pair == nullptr || request == nullptr) return EFI_INVALID_PARAMETER;
  ModesetState& ms = gDriver.modeset;
  // The clear and the plane cannot reach past the framebuffer.
  if (RequestFramebufferBytes(request->Width, request->Height, request->BytesPerPixel) >
      (UINT64)kFramebufferSizeMiB * 1024 * 1024)
    return EFI_UNSUPPORTED;

  // The first output alone decides the fit flag: its feature flag must be 1 and it must be the
  // built-in panel or, on platform variant 1, an external display.
  const DisplayOutput* first = pair->First;
  BOOLEAN fit = FALSE;
  if (first != nullptr && FeatureFlagOf(first) == 1 &&
      (first->AcpiDisplayType == kAcpiDisplayInternalPanel ||
       (gDriver.core.PlatformVariant == 1 && first->AcpiDisplayType == kAcpiDisplayExternal)))
    fit = TRUE;

  BOOLEAN changed = FALSE;
  if (request->Width != 0 && request->Height != 0) {
    ms.RequestedOutputs[0] = pair->First;
    ms.RequestedOutputs[1] = pair->Second;
  } else {
    // With both requests empty and changed set, every lit slot goes off and the enable loop stops
    // at once, so the clock update's status is what the caller gets.
    ms.RequestedOutputs[0] = ms.RequestedOutputs[1] = nullptr;
    fit = FALSE;
    changed = TRUE;
  }
  for (UINT32 slot = 0; slot < kOutputSlotCount && !changed; ++slot) {
    if (ms.ActiveOutputs[slot] == nullptr) continue;
    if (!SlotUnchanged(slot)) changed = TRUE;
  }
  // A new arrangement moves outputs to other pipes, as a tiled master sits at slot + 1 and a
  // single output at slot, so all slots are switched off first.
  if (changed || request->Arrangement != ms.LastArrangement)
    for (UINT32 slot = 0; slot < kOutputSlotCount; ++slot) SwitchOffSlot(slot, request);

  EFI_STATUS result = UpdateCoreClock(fit, request);
  // Has to follow the update, to see the new clock, and precede the loop, which clears entries of
  // RequestedOutputs.
  const BOOLEAN carried = RequestedOutputsCarried(request);

  // A clone lights what it can: the mode set succeeds when any output of
  // the pair shows the picture, and fails only when none does.
  BOOLEAN ran = FALSE, lit = FALSE;
  for (UINT32 slot = 0; slot < kOutputSlotCount; ++slot) {
    DisplayOutput* output = ms.RequestedOutputs[slot];
    DisplayOutput* active = ms.ActiveOutputs[slot];
    if (output == nullptr) break;
    BOOLEAN full = TRUE;
    // A lit slot with the same kind and port is left alone at an unchanged size; at another size
    // it keeps its link, and only plane, pipe source and scaler change.
    if (active != nullptr && KnownDisplay(output) && output->OutputKind == active->OutputKind &&
        output->PortNumber == active->PortNumber) {
      if (request->Width == ms.LastWidth && request->Height == ms.LastHeight) {
        ran = lit = TRUE;
        continue;
      }
      full = FALSE;
    }
    if (slot == 0) ClearFramebuffer(request);
    DisplayOutput* partner = nullptr;
    if (request->Arrangement == kArrangementTiled && output->HiddenTile == 0 && output->TileMaster != 0)
      partner = output->TilePartner;

    EFI_STATUS status = EFI_SUCCESS;
    if (full) {
      status = FullEnable(slot, output, partner, request);
      if (!EFI_ERROR(status)) ms.ActiveOutputs[slot] = output;
    } else {
      if (partner != nullptr) ChangeResolution(partner, request);
      ChangeResolution(output, request);
    }
    ran = TRUE;
    if (!EFI_ERROR(status)) lit = TRUE;
    ms.RequestedOutputs[slot] = nullptr;
  }
  // This replaces the clock update's status: an error there is forgiven if the running clock
  // carries the outputs and one of them is lit.
  if (ran) result = lit && carried ? EFI_SUCCESS : EFI_DEVICE_ERROR;

  // Kept after a failure too. Skipping a slot also takes an entry in ActiveOutputs, which this
  // function stores only after a successful enable.
  ms.LastWidth = request->Width;
  ms.LastHeight = request->Height;
  ms.LastArrangement = request->Arrangement;
  return result;
}

VOID MakeOutputCurrent(const DisplayOutput* output) {
  gDriver.modeset.CurrentPipe = output->Pipe;
  gDriver.modeset.CurrentPlane = output->Plane;
  gDriver.modeset.CurrentTranscoder = output->Transcoder;
}

EFI_STATUS EnableOutput(DisplayOutput* output, const ModeRequest* request) {
  if (output == nullptr) return EFI_DEVICE_ERROR;
  MakeOutputCurrent(output);
  ComputeLineTimeAndWatermarks(output, request);
  ProgramPlaneLayout(output, request);
  EFI_STATUS status;
  switch (output->OutputKind) {
    case kOutputKindEdp: status = EnableEdp(output, request); break;
    case kOutputKindHdmi:
    case kOutputKindDvi: status = EnableHdmiDvi(output, request); break;
    case kOutputKindDp: status = EnableDp(output, request); break;
    case kOutputKindDsi: status = DsiEnable(output); break;
    default:
      RecordActiveOutput(output);
      return EFI_DEVICE_ERROR;
  }
  if (EFI_ERROR(status)) return EFI_DEVICE_ERROR;
  RecordActiveOutput(output);
  return status;
}

// EFI_TIMEOUT means a port buffer stayed busy and what lies behind it is still on; callers then
// keep the output's assignment instead of releasing it. DSI and unknown kinds report success.
EFI_STATUS DisableOutput(DisplayOutput* output, const ModeRequest* request) {
  MakeOutputCurrent(output);
  BOOLEAN off = TRUE;
  switch (output->OutputKind) {
    case kOutputKindEdp: off = DisableEdp(output); break;
    case kOutputKindDp: off = DisableDp(output, request); break;
    case kOutputKindDsi: DsiDisable(output); break;
    case kOutputKindHdmi:
    case kOutputKindDvi: off = DisableHdmiDvi(output); break;
    default: break;
  }
  return off ? EFI_SUCCESS : EFI_TIMEOUT;
}

VOID ChangeResolution(DisplayOutput* output, const ModeRequest* request) {
  if (output == nullptr) return;
  MakeOutputCurrent(output);
  ComputeLineTimeAndWatermarks(output, request);
  // The plane is off while its layout, the pipe source size and the scaler change, and comes back
  // last, so it does not fetch with half-changed settings.
  DisablePlane();
  ProgramPlaneLayout(output, request);
  SetLineTime(output);
  if (output->Pipe < kPipeCount) RegWrite32(kScalerWindowPosition + kScalerStride * output->Pipe, 0);
  ProgramPipeSourceSize(output, request);
  ProgramPlaneSize(output, request);
  SetTilePlaneOffset(output, request);
  // The scaler bridges a difference between the request and the fixed timing: 1280x720 on a
  // 1920x1080 timing turns it on, while 1920x1080 turns it off.
  if (request->Width == output->Timing.HorizontalActive && request->Height == output->Timing.VerticalActive)
    DisableScaler();
  else
    EnableScaler(output);
  EnablePlane(output);
}
