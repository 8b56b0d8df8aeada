/*
 * Writes the timing, link ratio, colour depth, joining and sync registers of one display path. The
 * register index comes from the current pipe and transcoder in the mode-set state, not from the
 * output argument, so those must be made current first; an index out of range keeps a routine from
 * touching the hardware. Tile data and panel segments reshape the numbers on the way: tiles divide
 * the pipe source width, segments the horizontal timing and the link M.
 */
#include "modeset/pipe_timing.h"

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "links/color_depth.h"
#include "links/panel_power.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

// Bytes of the tile identity record this code reads.
constexpr UINTN kTileValidByte = 0;
constexpr UINTN kTileHorizontalCountByte = 3;
constexpr UINTN kTileHorizontalLocationByte = 5;
constexpr UINTN kTileVerticalLocationByte = 6;

constexpr UINT64 kDownspreadNumerator = 10025;
constexpr UINT64 kDownspreadDenominator = 10000;

ModesetState& State() { return gDriver.modeset; }
BOOLEAN PipeInRange() { return State().CurrentPipe < kPipeCount; }
BOOLEAN TranscoderInRange() { return State().CurrentTranscoder < kTranscoderCount; }
UINT32 TransReg(UINT32 base) { return TranscoderReg(base, State().CurrentTranscoder); }
UINT32 PipeRegister(UINT32 base) { return PipeReg(base, State().CurrentPipe); }

const UINT8* TileBytes(const DisplayOutput* output) {
  const UINT8* tile = (const UINT8*)output->TileIdentity;
  return (tile != nullptr && tile[kTileValidByte] == kTileIdentityValid) ? tile : nullptr;
}

// A segment count of 0 is refused here, which keeps the timing and link code from dividing by
// zero.
const PanelRecord* SegmentedEdpPanel(const DisplayOutput* output) {
  if (output->OutputKind != kOutputKindEdp) return nullptr;
  const PanelRecord* panel = PanelRecordOf(output);
  return (panel != nullptr && panel->SegmentedPanel != 0 && panel->SegmentCount != 0) ? panel : nullptr;
}

BOOLEAN DownspreadEnabled(const DisplayOutput* output) {
  if (output->OutputKind == kOutputKindDsi) return FALSE;
  // An eDP panel's down-spread is in its PLL: the link M/N must carry it too.
  if (output->OutputKind == kOutputKindEdp) {
    const PanelRecord* panel = PanelRecordOf(output);
    return panel != nullptr && panel->DownspreadEnabled != 0;
  }
  if (output->KindRecord == nullptr || output->KindRecordSize < sizeof(PortRecord)) return FALSE;
  return ((const PortRecord*)output->KindRecord)->DownspreadEnabled != 0;
}

// Registers hold each count minus one: 1920 and 2200 are stored as 1919 low and 2199 high. A count
// of 0 would wrap, so both must be at least 1.
UINT32 Pair(UINT32 first, UINT32 second) { return (first - 1) | ((second - 1) << kTimingHighShift); }

}  // namespace

UINT32 HorizontalTileCount(const DisplayOutput* output) {
  const UINT8* tile = TileBytes(output);
  return tile != nullptr ? tile[kTileHorizontalCountByte] : 0;
}

BOOLEAN IsSecondTile(const DisplayOutput* output) {
  const UINT8* tile = TileBytes(output);
  return tile != nullptr && (tile[kTileHorizontalLocationByte] != 0 || tile[kTileVerticalLocationByte] != 0);
}

VOID ProgramTranscoderTiming(const DisplayOutput* output, const DisplayTiming* timing) {
  if (!TranscoderInRange()) return;
  const UINT32 t = State().CurrentTranscoder;
  const UINT32 variant = gDriver.core.PlatformVariant;
  if (output->OutputKind == kOutputKindEdp && (variant == 2 || variant == 3)) {
    const PanelRecord* panel = PanelRecordOf(output);
    if (panel != nullptr && panel->PsrVersion >= 2) RegSetBits32(kTransOption[t], kTransOptionPsr2);
  }
  UINT32 a = timing->HorizontalActive, b = timing->HorizontalBlank;
  UINT32 o = timing->HorizontalSyncOffset, w = timing->HorizontalSyncWidth;
  // Each segment carries its share of the line plus the overlap: 3840 active pixels over 2
  // segments with an overlap of 8 give 1928, while a blank of 160 gives 80. Remainders are
  // dropped.
  if (const PanelRecord* panel = SegmentedEdpPanel(output)) {
    const UINT32 s = panel->SegmentCount;
    a = a / s + panel->SegmentOverlap;
    b /= s;
    o /= s;
    w /= s;
  }
  const UINT32 scale = timing->Interlaced != 0 ? 2 : 1;
  const UINT32 va = timing->VerticalActive * scale, vb = timing->VerticalBlank * scale;
  const UINT32 vo = timing->VerticalSyncOffset * scale, vw = timing->VerticalSyncWidth * scale;

  // The same word serves total and blank, so blanking starts where the active area ends and lasts
  // to the end of the line: 1920 active with 280 blank gives 1920 and 2200.
  const UINT32 hTotal = Pair(a, a + b);
  const UINT32 vTotal = Pair(va, va + vb);
  RegWrite32(TransReg(kTransHTotal), hTotal);
  RegWrite32(TransReg(kTransHBlank), hTotal);
  RegWrite32(TransReg(kTransHSync), Pair(a + o, a + o + w));
  RegWrite32(TransReg(kTransVTotal), vTotal);
  RegWrite32(TransReg(kTransVBlank), vTotal);
  RegWrite32(TransReg(kTransVSync), Pair(va + vo, va + vo + vw));
  if (timing->Interlaced != 0) {
    // Sync start minus half a line: with 1920 active, offset 88 and blank 280 this is 2007 - 1099
    // = 908 pixels.
    RegWrite32(TransReg(kTransVSyncShift), (a + o - 1) - (a + b - 1) / 2);
    RegUpdate32(TransReg(kTransConf), kTransConfScanModeMask, kTransConfInterlaced);
  } else {
    RegClearBits32(TransReg(kTransConf), kTransConfScanModeMask);
  }
}

VOID ProgramPipeSourceSize(const DisplayOutput* output, const ModeRequest* request) {
  if (!PipeInRange()) return;
  UINT32 width = request->Width;
  // Each tile's pipe fetches its own part of the width, 3840 over 2 tiles being 1920; a count of 0
  // leaves the width whole.
  const UINT32 tiles = HorizontalTileCount(output);
  if (request->Arrangement == kArrangementTiled && tiles != 0) width /= tiles;
  RegWrite32(PipeReg(kPipeSourceSize, State().CurrentPipe), ((width - 1) << 16) | (request->Height - 1));
}

VOID ProgramLinkMN(const DisplayOutput* output, UINT32 pixelClockKHz, UINT32 symbolClockKHz, UINT32 laneCount,
                   UINT32 bitsPerPixel) {
  if (!TranscoderInRange() || laneCount == 0 || symbolClockKHz == 0) return;
  // The factor 10 is in both clocks and cancels out; it keeps a digit when the down-spread step
  // rounds, as in 1485000 to 1488712.
  UINT64 p = (UINT64)pixelClockKHz * 10;
  if (DownspreadEnabled(output)) p = p * kDownspreadNumerator / kDownspreadDenominator;
  const UINT64 l = (UINT64)symbolClockKHz * 10;
  UINT64 pStream = p;
  if (const PanelRecord* panel = SegmentedEdpPanel(output)) pStream = p / panel->SegmentCount;
  const UINT64 linkM = (pStream << kLinkMShift) / l;
  // N is constant, so M alone carries the ratio: at 24 bits, 148500 kHz and 4 lanes of 270000 kHz
  // it is 3.3 before scaling. The final shift applies to the quotient.
  const UINT64 dataM = (((UINT64)bitsPerPixel * p) << kDataMShift) / ((UINT64)laneCount * l) >> kDataMPostShift;
  RegWrite32(TransReg(kTransDataM), (UINT32)dataM | kDataMTransferUnit);
  RegWrite32(TransReg(kTransDataN), kDataNValue);
  RegWrite32(TransReg(kTransLinkM), (UINT32)linkM);
  RegWrite32(TransReg(kTransLinkN), kLinkNValue);
}

VOID SetPipeColorDepth(UINT32 depthCode) {
  if (!PipeInRange()) return;
  const UINT32 reg = PipeRegister(kPipeMisc);
  RegUpdate32(reg, kPipeMiscDepthMask, PipeMiscDepthField(depthCode) << kPipeMiscDepthShift);
  RegClearBits32(reg, kPipeMiscDitherType);
  if (depthCode != kDepthCode8) RegSetBits32(reg, kPipeMiscDither);
}

VOID SetStreamAttributeDepth(UINT32 depthCode) {
  if (!TranscoderInRange()) return;
  const UINT32 reg = TransReg(kTransMsaMisc);
  RegUpdate32(reg, kMsaDepthMask, StreamAttributeDepthField(depthCode) << kMsaDepthShift);
  RegSetBits32(reg, kMsaSynchronousClock);
}

VOID ApplyPipeTuning() {
  if (!PipeInRange()) return;
  const UINT32 reg = PipeRegister(kPipeTuning);
  RegUpdate32(reg, kPipeTuningClear1, kPipeTuningSet1);
  RegUpdate32(reg, kPipeTuningClear2, kPipeTuningSet2);
  RegUpdate32(reg, kPipeTuningClear3, kPipeTuningSet3);
}

VOID SetLineTime(const DisplayOutput* output) {
  if (!PipeInRange()) return;
  RegUpdate32(kLineTime + kLineTimeStride * State().CurrentPipe, kLineTimeMask, output->LineTime & kLineTimeMask);
}

VOID UnmaskVblankEvent() {
  if (!PipeInRange()) return;
  RegClearBits32(kPipeEventMask + kPipeEventStride * State().CurrentPipe, kPipeEventVblank);
}

EFI_STATUS WaitForVblank() {
  if (gDriver.lifecycle.RelaxedHardwareMode) return EFI_SUCCESS;
  if (!PipeInRange()) return EFI_INVALID_PARAMETER;
  const UINT32 reg = kPipeEventStatus + kPipeEventStride * State().CurrentPipe;
  // Writing the bit clears an event left from earlier, so the loop sees only a vertical blank that
  // comes after this point.
  RegSetBits32(reg, kPipeEventVblank);
  for (UINT32 waited = 0; waited < kVblankBudgetUs;) {
    Stall(kVblankPollStepUs);
    waited += kVblankPollStepUs;
    if ((RegRead32(reg) & kPipeEventVblank) != 0) return EFI_SUCCESS;
  }
  return EFI_TIMEOUT;
}

VOID EnableTranscoder() {
  if (!TranscoderInRange()) return;
  RegSetBits32(TransReg(kTransConf), kTransConfEnable);
}

VOID DisableTranscoder() {
  if (!TranscoderInRange()) return;
  // Info frames stop before the transcoder does. The poll then waits for the active bit to fall,
  // up to a fixed number of steps, and the routine returns either way.
  RegWrite32(TransReg(kInfoFrameControl), 0);
  RegClearBits32(TransReg(kTransConf), kTransConfEnable);
  for (UINT32 i = 0; i < kTransDisablePolls && (RegRead32(TransReg(kTransConf)) & kTransConfActive) != 0; ++i) {
    Stall(kTransDisablePollStepUs);
  }
}

VOID SetPipeJoining(const DisplayOutput* output, BOOLEAN enable) {
  if (!PipeInRange() || TileBytes(output) == nullptr) return;
  const UINT32 reg = PipeRegister(kPipeJoin);
  UINT32 value = RegRead32(reg) & ~kPipeJoinMask;
  if (enable) {
    if (IsSecondTile(output)) value |= kPipeJoinSecondTile;
    UINT32 own = output->Pipe;
    UINT32 partner = kNoPipe;
    if (output->HiddenTile != 0) {
      partner = output->PartnerPipe;
    } else if (output->TilePartner != nullptr) {
      partner = output->TilePartner->Pipe;
    }
    // Sorting lets both halves find the same bit: own 1 with partner 0 gives the pair 0 and 1.
    // With kNoPipe as partner neither pair matches, so no pair bit is set.
    const UINT32 low = own < partner ? own : partner;
    const UINT32 high = own < partner ? partner : own;
    if (low == 0 && high == 1) value |= kPipeJoinPipes01;
    if (low == 1 && high == 2) value |= kPipeJoinPipes12;
  }
  RegWrite32(reg, value);
}

VOID SetTranscoderPortSync(const DisplayOutput* output) {
  if (!TranscoderInRange() || output->HiddenTile == 0 || TileBytes(output) == nullptr) return;
  const UINT32 reg = TransReg(kTransFuncCtl2);
  const UINT32 partner = output->PartnerTranscoder;
  // The field holds the partner's index plus one, so transcoder 0 becomes 1 and 0 stands for no
  // partner.
  const UINT32 target = partner < kTranscoderCount ? partner + 1 : 0;
  // Everything but bit 2 is cleared first, and sync is enabled last, once its target is in place.
  RegUpdate32(reg, ~(UINT32)(1u << 2), 0);
  RegUpdate32(reg, kFuncCtl2SyncMask, target);
  RegSetBits32(reg, kFuncCtl2SyncEnable);
}
