/*
 * Picks an output's bits per pixel and turns it into the depth codes and register fields used
 * elsewhere. A compressed rate wins; otherwise the depth comes from the EDID or DisplayID, then
 * the panel record, then a default by display type, and is reduced to 0, 18 or 24.
 * FitLinkBandwidth works apart from that choice: it starts at the depth its caller passes and
 * lowers it until the pixel clock fits the link. Nothing is stored between calls.
 */
#include "links/color_depth.h"

#include "edid/displayid.h"
#include "links/dsc_caps.h"

#include "config_table/panel_records.h"
#include "links/panel_power.h"
#include "state/display_output.h"

namespace {

constexpr UINT32 kEdidBlockSize = 128;
constexpr UINT32 kEdidVersionOffset = 0x13;
constexpr UINT32 kEdidInputOffset = 0x14;
constexpr UINT8 kEdidInputDigital = 0x80;
constexpr UINT32 kEdidInputDepthShift = 4;
constexpr UINT32 kEdidInputDepthMask = 0x7;

constexpr UINT8 kDisplayParamsTagV1 = kDisplayIdTagDisplayParameters;
constexpr UINT32 kDisplayParamsDepthByteV1 = 14;
constexpr UINT8 kDisplayParamsTagV2 = 0x21;
constexpr UINT32 kDisplayParamsDepthByteV2 = 30;

constexpr UINT32 kBppCandidates[4] = {36, 30, 24, 18};
// Each code belongs to the bpp at the same index above. Both tables must run from deepest to
// shallowest, because FitLinkBandwidth walks them forwards to step down.
constexpr UINT32 kCodeCandidates[4] = {kDepthCode12, kDepthCode10, kDepthCode8, kDepthCode6};

UINT32 BaseEdidDepth(const UINT8* edid, UINT32 size) {
  if (edid == nullptr || size <= kEdidInputOffset) return 24;
  // The depth bits are used only with revision 4 and a digital input; any other EDID gets 24.
  if (edid[kEdidVersionOffset] != 4 || (edid[kEdidInputOffset] & kEdidInputDigital) == 0) return 24;
  static constexpr UINT32 kByCode[8] = {24, 18, 24, 30, 36, 42, 48, 0};
  // Bits 6..4 select the entry: an input byte of 0xB5 gives code 3, which is 30 bpp.
  return kByCode[(edid[kEdidInputOffset] >> kEdidInputDepthShift) & kEdidInputDepthMask];
}

// Bits per pixel a DisplayID section declares; 0 when it declares none.
UINT32 SectionDepth(const UINT8* section, UINT32 size) {
  if (size == 0) return 0;
  const ByteSpan data = {section, size};
  ByteSpan block = kEmptySpan;
  UINT32 version = DisplayIdMajorVersion(data);
  if (version == 1) {
    if (EFI_ERROR(DisplayIdFindBlock(data, kDisplayParamsTagV1, &block))) return 0;
    if (block.Size <= kDisplayParamsDepthByteV1) return 0;
    // The high four bits hold the bits per component minus one, for three components: 7 gives 3 x
    // 7 + 3 = 24.
    return 3u * (block.Data[kDisplayParamsDepthByteV1] >> 4) + 3u;
  }
  if (version == 2) {
    if (EFI_ERROR(DisplayIdFindBlock(data, kDisplayParamsTagV2, &block))) return 0;
    if (block.Size <= kDisplayParamsDepthByteV2) return 0;
    // Code 5 is 48 here but 42 in the base EDID table, so the two tables cannot be merged.
    static constexpr UINT32 kByCode[8] = {24, 18, 24, 30, 36, 48, 6, 7};
    return kByCode[block.Data[kDisplayParamsDepthByteV2] & 0x7];
  }
  return 0;
}

UINT32 EdidDepth(const DisplayOutput* output) {
  const UINT8* edid = output->Edid;
  UINT32 size = output->EdidSize;
  if (output->EdidState == kEdidStatePresent) {
    for (UINT32 offset = 0; offset < size; offset += kEdidBlockSize) {
      if (edid[offset] != kEdidExtensionTagDisplayId) continue;
      // The section starts after the extension's tag byte and is cut at the block or at the end of
      // the data. A block at 128 gives 127 bytes when the size is 256, but 71 when it is 200.
      UINT32 remaining = size - offset - 1;
      UINT32 available = remaining < kEdidBlockSize - 1 ? remaining : kEdidBlockSize - 1;
      UINT32 depth = SectionDepth(edid + offset + 1, available);
      // Only the first DisplayID extension is looked at. If it declares no depth, the base EDID
      // decides.
      return depth != 0 ? depth : BaseEdidDepth(edid, size);
    }
    return BaseEdidDepth(edid, size);
  }
  // Here the buffer is itself a DisplayID section, so there is no base EDID to fall back on and 24
  // is the default.
  UINT32 depth = SectionDepth(edid, size);
  return depth != 0 ? depth : 24;
}

// EdidDepth reads the buffer without a null check of its own, so this has to be true before it is
// called.
BOOLEAN HasUsableEdid(const DisplayOutput* output) {
  return output->Edid != nullptr && output->EdidSize != 0 &&
         (output->EdidState == kEdidStatePresent || output->EdidState == kEdidStateDisplayIdOnly);
}

}  // namespace

UINT32 ChooseBitsPerPixel(const DisplayOutput* output) {
  // A compressed stream runs at its compressed rate.
  const UINT32 compressed = DscCompressedBpp(output);
  if (compressed != 0) return compressed;
  UINT32 bpp = 0;
  if (HasUsableEdid(output)) {
    bpp = EdidDepth(output);
  } else if (output->AcpiDisplayType == kAcpiDisplayInternalPanel) {
    const PanelRecord* panel = PanelRecordOf(output);
    bpp = panel != nullptr ? panel->BitsPerPixel : 0;
  } else if (output->AcpiDisplayType == kAcpiDisplayExternal) {
    bpp = 24;
  }
  // 18 is the case that matters here, since the return below would let it through; 30 and 36 end
  // at 24 either way.
  if ((output->OutputKind == kOutputKindHdmi || output->OutputKind == kOutputKindDvi) &&
      (bpp == 18 || bpp == 30 || bpp == 36)) {
    bpp = 24;
  }
  // 0 is passed on as "no depth known", and ColorDepthCode then returns 0. Any other depth, such
  // as 30 from an EDID, becomes 24.
  return (bpp == 0 || bpp == 18 || bpp == 24) ? bpp : 24;
}

UINT32 ColorDepthCode(const DisplayOutput* output) {
  const DscConfig* dsc = DscConfigOf(output);
  // This comes first because ChooseBitsPerPixel would return the compressed rate, which does not
  // tell the component depth.
  if (dsc != nullptr && dsc->DscEnabled && dsc->BitsPerComponentCode != 0) return dsc->BitsPerComponentCode;
  switch (ChooseBitsPerPixel(output)) {
    case 18: return kDepthCode6;
    case 24: return kDepthCode8;
    case 30: return kDepthCode10;
    case 36: return kDepthCode12;
    default: return 0;
  }
}

EFI_STATUS FitLinkBandwidth(const DisplayOutput* output, UINT32 laneCount, UINT32 symbolClockKHz,
                            UINT32* bitsPerPixel, UINT32* depthCode) {
  // Lanes x symbol clock x 8 bits is the link's payload in kbit/s: 4 lanes at 270000 kHz carry
  // 8640000. That allows 288000 kHz at 30 bpp and 360000 at 24, so a 300000 kHz mode steps from 30
  // to 24.
  const UINT32 capacity = laneCount * symbolClockKHz * 8;
  // A start value that is not in the table leaves this at 4. The loop is then skipped and both
  // outputs stay as the caller passed them.
  UINT32 first = 0;
  while (first < 4 && kBppCandidates[first] != *bitsPerPixel) ++first;
  for (UINT32 i = first; i < 4; ++i) {
    *bitsPerPixel = kBppCandidates[i];
    *depthCode = kCodeCandidates[i];
    if (capacity / kBppCandidates[i] >= output->Timing.PixelClockKHz) return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

UINT32 PipeMiscDepthField(UINT32 depthCode) {
  switch (depthCode) {
    case kDepthCode6: return 2;
    case kDepthCode10: return 1;
    case kDepthCode12: return 3;
    // 8 bits per component shares the value 0 with unknown codes.
    default: return 0;
  }
}

// This field rises with the depth, unlike the pipe misc encoding, so the two values are not
// interchangeable.
UINT32 StreamAttributeDepthField(UINT32 depthCode) {
  switch (depthCode) {
    case kDepthCode6: return 0;
    case kDepthCode8: return 1;
    case kDepthCode10: return 2;
    case kDepthCode12: return 3;
    default: return 0;
  }
}

UINT32 PortFunctionDepthField(UINT32 depthCode) { return PipeMiscDepthField(depthCode); }
