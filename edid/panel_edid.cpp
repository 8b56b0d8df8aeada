/*
 * Builds an EDID from an output's timing, and widens the timings in an EDID copy from one panel
 * segment to the whole panel. Synthesis chooses one or two blocks from the timing's DescriptorFit,
 * drops the EDID the output held, fills a zeroed buffer through the block builders and attaches it
 * to the output last. Widening works in place on the caller's base block, in a pass that tests the
 * descriptors and a pass that rewrites them. On both paths a block's checksum is written after the
 * bytes it covers.
 */
#include "edid/panel_edid.h"

#include "common/efi_lib.h"
#include "edid/detailed_timing.h"
#include "edid/displayid.h"
#include "edid/edid_integrity.h"
#include "state/kind_records.h"

namespace {

constexpr UINT8 kEdidHeader[kEdidHeaderSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Chromaticity of a generic panel (bytes 25..34).
constexpr UINT8 kChromaticity[10] = {0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F};

constexpr UINTN kIdentificationOffset = 8;
constexpr UINTN kVersionOffset = 18;
constexpr UINTN kInputOffset = 20;
constexpr UINTN kImageWidthCmOffset = 21;
constexpr UINTN kImageHeightCmOffset = 22;
constexpr UINTN kGammaOffset = 23;
constexpr UINTN kFeaturesOffset = 24;
constexpr UINTN kChromaticityOffset = 25;
constexpr UINTN kStandardTimingsOffset = 38;
constexpr UINTN kStandardTimingsSize = 16;
// The descriptor slots are 18 bytes apart; within one, the tag sits at byte 3 and the payload
// starts at byte 5.
constexpr UINTN kNameDescriptorOffset = 72;
constexpr UINTN kRangeDescriptorOffset = 90;
constexpr UINTN kDummyDescriptorOffset = 108;
constexpr UINT8 kDescriptorTagName = 0xFC;
constexpr UINT8 kDescriptorTagRangeLimits = 0xFD;
constexpr UINT8 kDescriptorTagDummy = 0x10;
constexpr UINT8 kDigitalInput = 0x80;

// The DisplayID 2.0 section of the extension block: header, one type VII
// data block with one descriptor.
constexpr UINT8 kDisplayIdVersion2 = 0x20;
constexpr UINT8 kTypeVIIPreferred = 0x80;
constexpr UINT16 kTypeVIIPositive = 0x8000;

// Returns the byte that brings the sum of the range plus itself to 0 modulo 256. A sum of 0 gives
// 0x100, which the cast turns into 0.
UINT8 Checksum(const UINT8* bytes, UINTN length) {
  UINT8 sum = 0;
  for (UINTN i = 0; i < length; ++i) sum = (UINT8)(sum + bytes[i]);
  return (UINT8)(0x100 - sum);
}

// 344 mm gives 34 and 345 mm gives 35; sizes too large for the byte saturate at 255 instead of
// wrapping.
UINT8 CentimetresOf(UINT32 mm) {
  const UINT32 cm = (mm + 5) / 10;  // rounded half up
  return cm > 0xFF ? 0xFF : (UINT8)cm;
}

VOID Put16(UINT8* p, UINT32 v) {
  p[0] = (UINT8)v;
  p[1] = (UINT8)(v >> 8);
}

// Type VII descriptor: 1 kHz clock and every size field minus one.
VOID EncodeTypeVII(const DisplayTiming* t, UINT8* d) {
  // 148500 kHz is stored as 148499 = 0x024413, low byte first: 13 44 02. The fields must be at
  // least 1 on entry, since 0 would wrap when one is subtracted.
  const UINT32 clock = t->PixelClockKHz - 1;
  d[0] = (UINT8)clock;
  d[1] = (UINT8)(clock >> 8);
  d[2] = (UINT8)(clock >> 16);
  d[3] = (UINT8)(kTypeVIIPreferred | (t->Interlaced ? 0x10 : 0));
  Put16(d + 4, t->HorizontalActive - 1);
  Put16(d + 6, t->HorizontalBlank - 1);
  // Bit 15 of the sync offset field carries the polarity, so the offset is masked to 15 bits to
  // keep it from setting that bit.
  Put16(d + 8, ((t->HorizontalSyncOffset - 1) & 0x7FFF) |
                   (t->HorizontalSyncPolarity == kSyncPolarityPositive ? kTypeVIIPositive : 0));
  Put16(d + 10, t->HorizontalSyncWidth - 1);
  Put16(d + 12, t->VerticalActive - 1);
  Put16(d + 14, t->VerticalBlank - 1);
  Put16(d + 16, ((t->VerticalSyncOffset - 1) & 0x7FFF) |
                    (t->VerticalSyncPolarity == kSyncPolarityPositive ? kTypeVIIPositive : 0));
  Put16(d + 18, t->VerticalSyncWidth - 1);
}

// Key and Name are borrowed from the panel record and only read while the base block is built.
struct SynthesisInputs {
  UINT32 Depth;
  const UINT8* Key;   // 10 bytes, or NULL
  const UINT8* Name;  // 13 bytes, or NULL
  BOOLEAN Panel;
};

// Expects `e` to be zeroed: fields not written here, such as the first three bytes of the name,
// range and dummy descriptors, rely on being 0. The caller adds the checksum.
VOID BuildBaseBlock(const DisplayOutput* output, const SynthesisInputs& id, BOOLEAN withExtension, UINT8* e) {
  const DisplayTiming* t = &output->Timing;
  MemCopy(e, kEdidHeader, kEdidHeaderSize);
  if (id.Key != nullptr) MemCopy(e + kIdentificationOffset, id.Key, kPanelEdidKeySize);
  e[kVersionOffset] = 0x01;
  e[kVersionOffset + 1] = 0x04;
  e[kGammaOffset] = 0xFF;
  e[kFeaturesOffset] = 0x2F;
  MemCopy(e + kChromaticityOffset, kChromaticity, sizeof(kChromaticity));
  // With an extension the timing travels in block 1, so the base block ends here without
  // descriptors or range limits.
  if (withExtension) {
    e[kImageWidthCmOffset] = 0xFF;
    e[kImageHeightCmOffset] = 0xFF;
    e[kEdidExtensionCountOffset] = 1;
    return;
  }
  e[kInputOffset] = kDigitalInput;
  // Bits 6:4 hold the colour depth code: 24 bits per pixel is 24 / 6 - 2 = 2, giving 0xA0, and 30
  // gives 0xB0. A depth of 0 leaves the code 0, meaning undefined.
  if (id.Depth != 0) e[kInputOffset] = (UINT8)(kDigitalInput | (((id.Depth / 6 - 2) & 7) << 4));
  e[kImageWidthCmOffset] = id.Panel ? CentimetresOf(t->HorizontalImageSizeMm) : 0xFF;
  e[kImageHeightCmOffset] = id.Panel ? CentimetresOf(t->VerticalImageSizeMm) : 0xFF;
  // A pair of 0x01 bytes marks a standard timing slot as unused; zeros would not.
  MemSet(e + kStandardTimingsOffset, kStandardTimingsSize, 0x01);

  UINT8 flags = kDtdFlagDigitalSeparate;
  if (t->VerticalSyncPolarity == kSyncPolarityPositive) flags |= kDtdFlagVerticalPositive;
  if (t->HorizontalSyncPolarity == kSyncPolarityPositive) flags |= kDtdFlagHorizontalPositive;
  EncodeDetailedTiming(t, flags, e + kEdidDescriptorOffsets[0]);

  if (id.Name != nullptr) {
    e[kNameDescriptorOffset + 3] = kDescriptorTagName;
    MemCopy(e + kNameDescriptorOffset + 5, id.Name, kPanelParametersSize);
  }
  // Range limits: refresh and line rate of the timing, each with its next
  // value as the upper bound, and the maximum clock in 10 MHz units.
  UINT8* r = e + kRangeDescriptorOffset;
  r[3] = kDescriptorTagRangeLimits;
  const UINT32 clock10k = t->PixelClockKHz / 10;
  const UINT32 hTotal = t->HorizontalActive + t->HorizontalBlank;
  const UINT32 vTotal = t->VerticalActive + t->VerticalBlank;
  // For 148500 kHz and totals of 2200 x 1125: 14850 * 10000 / 2475000 = 60 Hz, and the line rate
  // below is 148500 / 2200 = 67 kHz. The limits become 60 to 61 Hz, 67 to 68 kHz and 15 (150 MHz).
  // Zero totals give 0 instead of a division by zero.
  const UINT32 refresh = (hTotal != 0 && vTotal != 0) ? (UINT32)((UINT64)clock10k * 10000 / ((UINT64)hTotal * vTotal)) : 0;
  const UINT32 lineKHz = hTotal != 0 ? clock10k * 10 / hTotal : 0;
  r[5] = (UINT8)refresh;
  r[6] = (UINT8)(refresh + 1);
  r[7] = (UINT8)lineKHz;
  r[8] = (UINT8)(lineKHz + 1);
  r[9] = (UINT8)(clock10k / 1000 + 1);
  r[10] = 0x01;
  e[kDummyDescriptorOffset + 3] = kDescriptorTagDummy;
}

// Block 1: a DisplayID 2.0 extension carrying the timing as type VII.
VOID BuildDisplayIdExtension(const DisplayTiming* t, UINT8* x) {
  x[0] = kEdidExtensionTagDisplayId;
  x[1] = kDisplayIdVersion2;
  // The section starts at x[1] with a four-byte header, so its payload, the data block header and
  // descriptor, begins at x[5].
  x[2] = (UINT8)(kDisplayIdBlockHeaderSize + kDisplayIdTypeIDescriptorSize);  // section payload
  x[5] = kDisplayIdTagTypeVII;
  x[7] = (UINT8)kDisplayIdTypeIDescriptorSize;
  EncodeTypeVII(t, x + 8);
  // The section's own checksum follows its payload.
  const UINTN sectionLength = 4 + x[2];
  // This has to be in place before the caller computes the EDID block checksum, which covers it
  // too.
  x[1 + sectionLength] = Checksum(x + 1, sectionLength);
}

}  // namespace

EFI_STATUS SynthesizePanelEdid(DisplayOutput* output) {
  if (output == nullptr) return EFI_INVALID_PARAMETER;
  // Outputs without a panel record keep these defaults: 24 bits per pixel, no identification bytes
  // and no name.
  SynthesisInputs id = {24, nullptr, nullptr, FALSE};
  if (const PanelRecord* panel = PanelRecordOf(output)) {
    id = SynthesisInputs{panel->BitsPerPixel, panel->PanelEdidKey, panel->PanelParameters, TRUE};
  }
  const BOOLEAN fits = output->Timing.DescriptorFit == kDescriptorFits;
  const UINT32 size = fits ? kSynthesizedEdidSize : kSynthesizedEdidWithDisplayIdSize;

  // The pointer, size and state are reset before the allocation, so the early return on failure
  // cannot leave the output pointing at freed memory.
  PoolFree(output->Edid);
  output->Edid = nullptr;
  output->EdidSize = 0;
  output->EdidState = kEdidStateNone;
  UINT8* e = nullptr;
  if (EFI_ERROR(PoolAllocateZero(size, (VOID**)&e))) return EFI_OUT_OF_RESOURCES;
  BuildBaseBlock(output, id, fits ? FALSE : TRUE, e);
  e[kEdidBlockSize - 1] = Checksum(e, kEdidBlockSize - 1);
  if (!fits) {
    BuildDisplayIdExtension(&output->Timing, e + kEdidBlockSize);
    e[2 * kEdidBlockSize - 1] = Checksum(e + kEdidBlockSize, kEdidBlockSize - 1);
  }
  output->Edid = e;
  output->EdidSize = size;
  output->EdidState = kEdidStatePresent;
  return EFI_SUCCESS;
}

// Does nothing for a missing panel or EDID, a short buffer or a segment count of 0. Blocks after
// the first are not touched.
VOID CompleteSegmentedEdid(const PanelRecord* panel, UINT8* edid, UINT32 size) {
  if (panel == nullptr || edid == nullptr || size < kEdidBlockSize || panel->SegmentCount == 0) return;
  const UINT32 s = panel->SegmentCount;
  const UINT32 v = panel->SegmentOverlap;
  // Every descriptor must fit before any is rewritten, so the copy is either
  // wholly completed or left as it was.
  for (UINTN offset : kEdidDescriptorOffsets) {
    const UINT8* d = edid + offset;
    // A pixel clock of 0 marks a slot that holds no detailed timing, such as a name or range
    // descriptor; both passes skip it.
    if (DtdPixelClock10KHz(d) == 0) continue;
    const UINT32 active = DtdHorizontalActive(d);
    // With an overlap of 10 and 2 segments, an active width of 970 becomes (970 - 10) * 2 = 1920.
    // Testing against the overlap first keeps the unsigned subtraction from wrapping.
    if (active < v || (active - v) * s > kDescriptorWidthLimit) return;
  }
  for (UINTN offset : kEdidDescriptorOffsets) {
    UINT8* d = edid + offset;
    if (DtdPixelClock10KHz(d) == 0) continue;
    DisplayTiming t = {};
    DecodeDetailedTiming(d, SegmentLayout{1, 0, FALSE}, &t);
    // The image size in mm is 12 bits per axis: low bytes in 12 and 13, high nibbles shared in
    // byte 14. A width byte of 0x58 with high nibble 1 is 0x158 = 344 mm.
    t.HorizontalImageSizeMm = (UINT32)d[12] | ((UINT32)(d[14] >> 4) << 8);
    t.VerticalImageSizeMm = (UINT32)d[13] | ((UINT32)(d[14] & 0x0F) << 8);
    t.HorizontalActive = (t.HorizontalActive - v) * s;
    t.HorizontalBlank *= s;
    t.HorizontalSyncOffset *= s;
    t.HorizontalSyncWidth *= s;
    t.HorizontalImageSizeMm *= s;
    // The descriptor counts in 10 kHz units: 7425 for one segment times 2 is 14850, or 148500 kHz.
    t.PixelClockKHz = (DtdPixelClock10KHz(d) * s & 0xFFFF) * 10;
    // The rewrite keeps the borders and flags bytes.
    UINT8 borders[3] = {d[15], d[16], d[17]};
    EncodeDetailedTiming(&t, borders[2], d);
    d[15] = borders[0];
    d[16] = borders[1];
  }
  // If either byte is 0 the pair does not state a size in centimetres, so it is left alone. Only
  // the width grows, as the segments lie side by side.
  if (edid[kImageWidthCmOffset] != 0 && edid[kImageHeightCmOffset] != 0)
    edid[kImageWidthCmOffset] = (UINT8)(edid[kImageWidthCmOffset] * s);
  edid[kEdidBlockSize - 1] = Checksum(edid, kEdidBlockSize - 1);
}
