#include "modeset/plane.h"

#include "config_table/panel_records.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/plane_registers.h"
#include "links/panel_power.h"
#include "modeset/pipe_timing.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

constexpr UINT32 kRotation180 = 180;

BOOLEAN PlaneInRange() { return gDriver.modeset.CurrentPlane < kPlaneCount; }
UINT32 PlaneReg(UINT32 base) { return base + kPlaneStride * gDriver.modeset.CurrentPlane; }

// For a tiled request this is one tile's share, 3840 / 2 = 1920 pixels. A tile count of 0 falls
// back to the full width and keeps the division from faulting.
UINT32 PlaneWidth(const DisplayOutput* output, const ModeRequest* request) {
  const UINT32 tiles = HorizontalTileCount(output);
  return (request->Arrangement == kArrangementTiled && tiles != 0) ? request->Width / tiles : request->Width;
}

// A latency field of 0 counts as not reported and gives the default of 3 us, as does relaxed
// hardware mode whatever the field holds.
UINT32 MemoryLatencyUs() {
  const UINT32 latency = gDriver.core.Clock.MemoryLatencyWord & kMemoryLatencyMask;
  return (latency == 0 || gDriver.lifecycle.RelaxedHardwareMode) ? kDefaultMemoryLatencyUs : latency;
}

UINT32 Watermark(UINT32 lines, UINT32 blocks) { return (lines << kWatermarkLinesShift) | blocks; }

}  // namespace

// Rounds the line up to whole 64-byte units: 1366 pixels of 4 bytes are 5464 bytes, padded to
// 5504, so 86 units.
UINT32 PlaneStrideUnits(UINT32 width, UINT32 bytesPerPixel) {
  return ((bytesPerPixel * width + (kStrideUnitBytes - 1)) & ~(kStrideUnitBytes - 1)) / kStrideUnitBytes;
}

// Example with 1920 active, 280 blank, 148500 kHz, 4 bytes per pixel and 3 us latency: a line
// takes 16 blocks and the latency fits within 1 line, so the watermark is 16 blocks. That stores 1
// line, 17 blocks and a line time of 119, in eighths of a microsecond (about 14.9 us).
VOID ComputeLineTimeAndWatermarks(DisplayOutput* output, const ModeRequest* request) {
  const DisplayTiming& timing = output->Timing;
  const UINT32 b = request->BytesPerPixel;
  const UINT32 a = timing.HorizontalActive;
  const UINT32 h = a + timing.HorizontalBlank;
  // Interlaced timings count with twice the pixel clock, which halves the line time and raises the
  // lines that pass during the latency.
  const UINT32 p = timing.PixelClockKHz * (timing.Interlaced != 0 ? 2 : 1);
  const UINT32 l = MemoryLatencyUs();
  // A timing without a pixel clock or a line has no line time to compute.
  if (p == 0 || h == 0) {
    output->LineTime = output->WatermarkBlocks = output->WatermarkLines = 0;
    return;
  }
  // Blocks per line: the line's bytes are rounded up to 64, then to 512-byte blocks, plus one
  // spare. 7680 bytes give 15 + 1 = 16.
  const UINT32 k = ((((b * a + 63) & ~63u) + (kLineBlockBytes - 1)) >> 9) + 1;
  // Lines scanned out during the memory latency, rounded up, so a non-zero latency costs at least
  // one whole line.
  const UINT32 n = (l * p + 1000 * h - 1) / (1000 * h);
  UINT32 w = n * k;
  // For very wide lines, when the latency is shorter than one line, whole lines would overstate
  // the need; the blocks fetched during the latency are counted instead, plus one.
  if (k > kLargeLineBlocks && l < (1000 * h) / p) w = (b * p * l + 511999) / 512000 + 1;
  output->LineTime = (8000 * h + p - 1) / p;
  output->WatermarkLines = (w + k - 1) / k;
  output->WatermarkBlocks = w + 1;
}

// The two field masks keep the upper bits of each half and zero the rest, so adding the share
// cannot carry. On variant 1 the planes get adjoining ranges: blocks 0 to 0x2A9, 0x2AA to 0x553
// and 0x554 to 0x7FF. Variants other than 1 to 4 keep the allocation they have.
VOID AllocatePlaneBuffer() {
  if (!PlaneInRange()) return;
  const UINT32 n = gDriver.modeset.CurrentPlane;
  const UINT32 reg = PlaneReg(kPlaneBufferAllocation);
  switch (gDriver.core.PlatformVariant) {
    case 1:
      RegWrite32(reg, (RegRead32(reg) & kBufferKeepVariant1) + kBufferShareVariant1[n]);
      break;
    case 2:
    case 3:
    case 4:
      RegClearBits32(kDataBufferControl, kDataBufferControlClear1);
      RegClearBits32(kDataBufferControl, kDataBufferControlClear2);
      RegSetBits32(kDataBufferControl, kDataBufferControlSet);
      RegWrite32(reg, (RegRead32(reg) & kBufferKeepOther) + kBufferShareOther[n]);
      break;
    default:
      break;
  }
}

VOID ArmPlaneSurface() {
  if (!PlaneInRange()) return;
  // Every variant scans out the driver's own framebuffer, the one the GOP
  // reports as FrameBufferBase: a surface an earlier firmware left may be
  // another buffer.
  const UINT32 reg = PlaneReg(kPlaneSurface);
  const UINT32 address = gDriver.core.GraphicsMemory.FramebufferGfxAddress;
  if ((address & kSurfaceAlignMask) == 0) RegWrite32(reg, address);
}

VOID ProgramPlaneLayout(const DisplayOutput* output, const ModeRequest* request) {
  if (!PlaneInRange()) return;
  // The stride covers the full requested width even for a tile, because both halves read from one
  // wide framebuffer.
  RegWrite32(PlaneReg(kPlaneStrideReg), PlaneStrideUnits(request->Width, request->BytesPerPixel));
  RegWrite32(PlaneReg(kPlaneOffset), 0);
  ArmPlaneSurface();
  RegUpdate32(PlaneReg(kPlaneControl), kPlaneFormatClear, kPlaneFormatXBgr8888);
  if (output->AcpiDisplayType == kAcpiDisplayInternalPanel) {
    const PanelRecord* panel = PanelRecordOf(output);
    if (panel != nullptr && panel->Rotation == kRotation180) {
      RegUpdate32(PlaneReg(kPlaneControl), kPlaneRotationLow, kPlaneRotation180);
    }
  }
}

VOID ProgramPlaneSize(const DisplayOutput* output, const ModeRequest* request) {
  if (!PlaneInRange()) return;
  // Both fields hold size minus one: 1920 x 1080 becomes 0x0437077F.
  RegWrite32(PlaneReg(kPlaneSize), ((request->Height - 1) << 16) | (PlaneWidth(output, request) - 1));
}

// Moves the second tile's plane to its part of the shared framebuffer: a 3840 pixel request over
// two tiles starts it at x = 1920.
VOID SetTilePlaneOffset(const DisplayOutput* output, const ModeRequest* request) {
  if (request->Arrangement != kArrangementTiled || !IsSecondTile(output) || output->Plane >= kPlaneCount) return;
  const UINT32 tiles = HorizontalTileCount(output);
  if (tiles == 0) return;
  const UINT32 x = (request->Width == 0 && request->Height == 0) ? 0 : request->Width / tiles;
  RegUpdate32(kPlaneXOffset + kPlaneStride * output->Plane, kPlaneXOffsetMask, x & kPlaneXOffsetMask);
}

EFI_STATUS EnablePlane(const DisplayOutput* output) {
  if (PlaneInRange()) {
    RegWrite32(PlaneReg(kPlaneWatermark0),
               Watermark(output->WatermarkLines, output->WatermarkBlocks) | kWatermarkEnable);
    // Level 1 receives the same numbers with its enable bit clear, so level 0 is the one in use.
    RegWrite32(PlaneReg(kPlaneWatermark1), Watermark(output->WatermarkLines, output->WatermarkBlocks));
    if (gDriver.core.PlatformVariant != 1) {
      RegWrite32(PlaneReg(kPlaneTransitionWatermark),
                 Watermark(output->TransitionWatermarkLines, output->TransitionWatermarkBlocks) | kWatermarkEnable);
    }
    RegSetBits32(PlaneReg(kPlaneAuxControl), kPlaneAuxEnable);
    RegSetBits32(PlaneReg(kPlaneControl), kPlaneEnable);
    ArmPlaneSurface();
  }
  return WaitForVblank();
}

VOID DisablePlane() {
  if (PlaneInRange()) {
    RegClearBits32(PlaneReg(kPlaneControl), kPlaneEnable);
    ArmPlaneSurface();
  }
  // The plane is given a vertical blank to stop before its watermark and rotation are cleared
  // below. A timeout is ignored and the shutdown goes on.
  WaitForVblank();
  // The VGA sequencer is reached through an index and data port pair, so the index must be written
  // before the data is read. The screen is blanked and left to settle before the VGA display is
  // turned off, even when no plane is in range.
  IoPortWrite8(kVgaSequencerIndex, kVgaClockingModeIndex);
  const UINT8 clocking = IoPortRead8(kVgaSequencerData);
  IoPortWrite8(kVgaSequencerData, (UINT8)(clocking | kVgaScreenOff));
  Stall(kVgaScreenOffSettleUs);
  RegSetBits32(kVgaDisplayControl, kVgaDisplayDisable);
  if (PlaneInRange()) {
    RegClearBits32(PlaneReg(kPlaneWatermark0), kWatermarkEnable);
    RegClearBits32(PlaneReg(kPlaneControl), kPlaneRotationMask);
  }
}

VOID EnableScaler(const DisplayOutput* output) {
  if (gDriver.modeset.CurrentPipe >= kPipeCount) return;
  const UINT32 p = gDriver.modeset.CurrentPipe;
  UINT32 top = 0, bottom = 0, left = 0, right = 0;
  if (output->OutputKind == kOutputKindEdp || output->OutputKind == kOutputKindDsi) {
    if (const PanelRecord* panel = PanelRecordOf(output)) {
      top = panel->PanelBorders[0];
      bottom = panel->PanelBorders[1];
      left = panel->PanelBorders[2];
      right = panel->PanelBorders[3];
    }
  }
  const UINT32 control = kScalerControl + kScalerStride * p;
  RegWrite32(kScalerWindowPosition + kScalerStride * p, (left << 16) | top);
  RegUpdate32(control, kScalerClear1, kScalerEnable);
  RegClearBits32(control, kScalerClear2);
  RegClearBits32(control, kScalerClear3);
  RegClearBits32(control, kScalerClear4);
  const UINT32 variant = gDriver.core.PlatformVariant;
  if (variant == 2 || variant == 3) RegSetBits32(PipeReg(kPipeScalerMode, p), kPipeScalerModeBits);
  const DisplayTiming& timing = output->Timing;
  const UINT32 active = timing.VerticalActive * (timing.Interlaced != 0 ? 2 : 1);
  // Borders from the table that leave no window would wrap it around: the
  // window then covers the whole active area.
  UINT32 width = timing.HorizontalActive, height = active;
  if ((UINT64)left + right < width && (UINT64)top + bottom < height) {
    width -= left + right;
    height -= top + bottom;
  } else {
    left = top = 0;
    RegWrite32(kScalerWindowPosition + kScalerStride * p, 0);
  }
  RegWrite32(kScalerWindowSize + kScalerStride * p, (width << 16) | height);
}

VOID DisableScaler() {
  if (gDriver.modeset.CurrentPipe >= kPipeCount) return;
  const UINT32 p = gDriver.modeset.CurrentPipe;
  RegWrite32(kScalerWindowPosition + kScalerStride * p, 0);
  const UINT32 variant = gDriver.core.PlatformVariant;
  if (variant == 2 || variant == 3) RegWrite32(PipeReg(kPipeScalerMode, p), 0);
  RegWrite32(kScalerControl + kScalerStride * p, 0);
  RegWrite32(kScalerWindowSize + kScalerStride * p, 0);
}
