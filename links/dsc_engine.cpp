// The compression engines of a pipe, the PPS transport and switching
// compression on and off.
#include "common/efi_lib.h"
#include "config_table/panel_records.h"
#include "core/register_access.h"
#include "core/registers/pipe_registers.h"
#include "core/registers/port_registers.h"
#include "links/dsc.h"
#include "links/dsc_caps.h"
#include "links/dsi.h"
#include "links/port_function.h"

namespace {

// The reverse of the PPS field order: the offset is on top and the minimum QP at the bottom, so
// {3, 8, -2} packs to 0xF903.
UINT32 RangeWord(const DscConfig* c, UINTN r) {
  return ((c->RcRange[r][2] & 0x3F) << 10) | ((c->RcRange[r][1] & 0x1F) << 5) | (c->RcRange[r][0] & 0x1F);
}

// Writes one engine's share of the picture. EngineCount must not be 0, which DscProgramEngines
// checks before calling.
VOID ProgramEngine(const DisplayOutput* output, const DscConfig* c, UINT32 base) {
  // The engines split the line but not the height: with two of them a 3840 line gives each 1920
  // pixels.
  const UINT32 width = output->Timing.HorizontalActive / c->EngineCount;
  const UINT32 height = output->Timing.VerticalActive;
  RegWrite32(base + kDscFormat, (c->DscVersionMajor & 0xF) | ((c->DscVersionMinor & 0xF) << 4) |
                                    ((DscBitsPerComponent(c->BitsPerComponentCode) & 0xF) << 8) |
                                    ((c->LineBufferDepth & 0xF) << 12) | ((c->BlockPredEnable & 1) << 16) |
                                    kDscFormatBit17);
  RegUpdate32(base + kDscBitsPerPixel, kDscBitsPerPixelMask, c->BitsPerPixelX16 & kDscBitsPerPixelMask);
  RegWrite32(base + kDscPictureSize, (width << 16) | height);
  RegWrite32(base + kDscSliceSize, (c->SliceWidth << 16) | c->SliceHeight);
  RegWrite32(base + kDscDelays, (c->InitialDecDelay << 16) | c->InitialXmitDelay);
  RegWrite32(base + kDscScaleIntervals, (c->ScaleDecrementInterval << 16) | c->ScaleIncrementInterval);
  RegWrite32(base + kDscFlatness, ((c->FlatnessMaxQp & 0x1F) << 24) | ((c->FlatnessMinQp & 0x1F) << 16) |
                                      ((c->FirstLineBpgOffset & 0x1F) << 8) | (c->InitialScaleValue & 0x3F));
  RegWrite32(base + kDscBpgOffsets, (c->NflBpgOffset << 16) | c->SliceBpgOffset);
  RegWrite32(base + kDscOffsets, (c->InitialOffset << 16) | c->FinalOffset);
  RegWrite32(base + kDscModelSize, kDscModelSizeValue);
  RegWrite32(base + kDscQuantLimits,
             kDscQuantLimitsBase | ((c->RcQuantIncrLimit1 & 0x1F) << 8) | (c->RcQuantIncrLimit0 & 0x1F));
  // Counted within this engine's share: 1920 / 960 = 2 across and 2160 / 108 = 20 down, which with
  // a chunk of 960 makes the word 0x014203C0.
  const UINT32 slicesPerLine = c->SliceWidth != 0 ? width / c->SliceWidth : 0;
  const UINT32 slicesPerColumn = c->SliceHeight != 0 ? height / c->SliceHeight : 0;
  RegWrite32(base + kDscSlicesChunk, ((slicesPerLine | (slicesPerColumn << 4)) << 16) | c->SliceChunkSize);
  for (UINT32 r = 0; r < kDscThreshRegs; ++r) {
    UINT32 v = 0;
    // Lowest index in the lowest byte, so 14, 28, 42, 56 become 0x382A1C0E. The index test leaves
    // the unused bytes of the last register 0.
    for (UINT32 b = 0; b < 4 && 4 * r + b < kDscRcBufThreshCount; ++b) v |= (c->RcBufThresh[4 * r + b] & 0xFF) << (8 * b);
    RegWrite32(base + kDscThreshWords + 4 * r, v);
  }
  for (UINT32 r = 0; r < kDscRangeRegs; ++r) {
    UINT32 v = RangeWord(c, 2 * r);
    // The number of ranges is odd, so the last register carries one range and its upper half stays
    // 0.
    if (2 * r + 1 < kDscRcRangeCount) v |= RangeWord(c, 2 * r + 1) << 16;
    RegWrite32(base + kDscRangeWords + 4 * r, v);
  }
}

BOOLEAN Segmented(const DisplayOutput* output) {
  if (output->OutputKind != kOutputKindEdp || output->KindRecordSize < sizeof(PanelRecord)) return FALSE;
  return ((const PanelRecord*)output->KindRecord)->SegmentedPanel != 0;
}

}  // namespace

// Pipe 1, engine 1 is at 0x78000 + 0x200 + 0x100 = 0x78300.
UINT32 DscEngineBase(UINT32 pipe, UINT32 engine) {
  return kDscEngine0Base + kDscPipeStride * pipe + kDscEngineStride * engine;
}

// Relies on DscEnable having set EngineCount; while that is 0 nothing is written.
VOID DscProgramEngines(const DisplayOutput* output) {
  const DscConfig* c = DscConfigOf(output);
  if (c == nullptr || output->Pipe >= kDscPipeCount || c->EngineCount == 0) return;
  for (UINT32 e = 0; e < c->EngineCount && e < 2; ++e) ProgramEngine(output, c, DscEngineBase(output->Pipe, e));
}

EFI_STATUS DscSendPps(const DisplayOutput* output, const UINT8* pps) {
  if (output == nullptr || pps == nullptr) return EFI_INVALID_PARAMETER;
  if (output->OutputKind == kOutputKindDsi) {
    const DsiPacket ppsPacket = {kDsiPpsLong, 0, 1, (UINT16)kDscPpsSize, output->PortNumber, pps};
    // Compression mode goes on only after the PPS packet was accepted, so the panel is not told to
    // decode without its parameters.
    EFI_STATUS status = DsiSendPacket(&ppsPacket);
    if (status != EFI_SUCCESS) return status;
    const DsiPacket modeOn = {kDsiCompressionMode, 0, 1, 2, output->PortNumber, kDscDsiModeOn};
    return DsiSendPacket(&modeOn);
  }
  const UINT32 t = output->Transcoder;
  if (t >= kDscPpsTranscoders) return EFI_SUCCESS;
  const UINT32 header = kDscPpsHeader + kTranscoderStride * t;
  RegWrite32(header, kDscPpsHeaderValue);
  for (UINT32 w = 0; w < kDscPpsSize / 4; ++w) {
    const UINT8* p = pps + 4 * w;
    // The first PPS byte goes into the lowest byte of the word, whatever order the fields inside
    // the PPS have.
    RegWrite32(header + 4 + 4 * w, (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24));
  }
  // Comes after the header and all 32 payload words, so that a half-written set is not sent.
  RegWrite32(kDscPacketControl + kTranscoderStride * t, kDscPacketPpsEnable);
  return EFI_SUCCESS;
}

// Runs in a fixed order: derive the config, build the PPS, program the engines, send the PPS, and
// set the enable bits last. If sending fails the engines are programmed but not switched on. HDMI
// and DVI outputs are refused although DscConfigOf finds a config for them.
EFI_STATUS DscEnable(DisplayOutput* output) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  if (output->OutputKind != kOutputKindEdp && output->OutputKind != kOutputKindDp &&
      output->OutputKind != kOutputKindDsi)
    return EFI_INVALID_PARAMETER;
  DscConfig* c = DscConfigOf(output);
  if (c == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* pps = nullptr;
  if (PoolAllocate(kDscPpsSize, (VOID**)&pps) != EFI_SUCCESS || pps == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_STATUS status = DscDeriveConfig(output);
  // Each failed attempt halves the slice height, as in 108, 54, 27, and tries again.
  // DscDeriveConfig stays outside the loop because it would choose the first height again. Halving
  // ends the loop at a height below 2.
  while (status == EFI_SUCCESS) {
    status = DscComputeRateControl(output);
    if (status == EFI_SUCCESS) break;
    if (c->SliceHeight < 2) {
      status = EFI_INVALID_PARAMETER;
      break;
    }
    c->SliceHeight /= 2;
    status = EFI_SUCCESS;
  }
  if (status != EFI_SUCCESS) {
    PoolFree(pps);
    return status;
  }
  // One slice cannot be shared, so it uses one engine; 2 or 4 slices use both. The count must be
  // set before DscProgramEngines, which divides the line by it.
  c->EngineCount = c->SliceCount == 1 ? 1 : 2;
  DscBuildPps(output, pps);
  DscProgramEngines(output);
  // Engines without the PPS at the panel would send a stream it cannot decode.
  const EFI_STATUS sent = DscSendPps(output, pps);
  PoolFree(pps);
  if (EFI_ERROR(sent)) return sent;

  if (output->Pipe >= kDscPipeCount) return EFI_SUCCESS;
  const UINT32 base = DscEngineBase(output->Pipe, 0);
  if (c->EngineCount == 2) {
    UINT32 control = RegRead32(base + kDscControl);
    if (Segmented(output)) control |= kDscControlDualLink;
    // Two-engine mode is chosen only while the dual-link bit is clear, whether that bit was set
    // just above or was already in the register.
    if ((control & kDscControlDualLink) == 0) control |= kDscControlTwoEngines;
    RegWrite32(base + kDscControl, control);
  }
  RegSetBits32(base + kDscEnables, kDscEnableEngine0 | (c->EngineCount == 2 ? kDscEnableEngine1 : 0));
  return EFI_SUCCESS;
}

// Clears the enables before the mode bits, the reverse of DscEnable. The DscConfig is not touched,
// so DscEnabled still holds what it held before.
EFI_STATUS DscDisable(const DisplayOutput* output) {
  if (output == nullptr || output->Pipe >= kDscPipeCount) return EFI_SUCCESS;
  const UINT32 base = DscEngineBase(output->Pipe, 0);
  RegClearBits32(base + kDscEnables, kDscEnableEngine0 | kDscEnableEngine1);
  RegClearBits32(base + kDscControl, kDscControlDualLink | kDscControlTwoEngines);
  if (output->OutputKind == kOutputKindDp) {
    const UINT32 transport = TransportRegister(output->Transcoder);
    // A transport register of 0 means there is none to clear for this transcoder.
    if (transport != 0) RegClearBits32(transport, kTransportCompressed);
  }
  return EFI_SUCCESS;
}
