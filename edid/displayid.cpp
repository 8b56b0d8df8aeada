#include "edid/displayid.h"

#include "edid/detailed_timing.h"
#include "state/tile_identity.h"

namespace {

constexpr UINTN kSectionHeaderSize = 4;  // version, payload bytes, product type, extension count
constexpr UINTN kSectionTrailerSize = 1;  // checksum
constexpr UINT8 kOptionPreferred = 0x80;
constexpr UINT8 kOptionInterlaced = 0x10;
constexpr UINT8 kTypeIIHorizontalPositive = 0x08;
constexpr UINT8 kTypeIIVerticalPositive = 0x04;
constexpr UINT16 kTypeIPositivePolarity = 0x8000;
constexpr UINTN kDisplayParametersAspectByte = 13;

UINT32 Read24(ByteSpan s, UINTN at) { return (UINT32)SpanRead16(s, at) | ((UINT32)SpanRead8(s, at + 2) << 16); }

// Which descriptor of a timing block the output runs.
struct Selection {
  BOOLEAN Tiled;
  const TileIdentity* Tile;
  SegmentLayout Segments;
};

enum class Layout { TypeI, TypeII };

UINTN DescriptorSize(Layout layout) {
  return layout == Layout::TypeI ? kDisplayIdTypeIDescriptorSize : kDisplayIdTypeIIDescriptorSize;
}

// Active size of a type II descriptor, decoded.
UINT32 TypeIIWidth(ByteSpan d) { return ((SpanRead16(d, 4) & 0x1FF) + 1u) * 8; }
UINT32 TypeIIHeight(ByteSpan d) { return (SpanRead16(d, 7) & 0xFFF) + 1u; }

BOOLEAN Chosen(ByteSpan d, Layout layout, const Selection& sel) {
  if (sel.Tiled) {
    if (layout == Layout::TypeI)
      return SpanRead16(d, 4) == sel.Tile->TileWidthMinus1 && SpanRead16(d, 12) == sel.Tile->TileHeightMinus1;
    return TypeIIWidth(d) == sel.Tile->TileWidthMinus1 + 1 && TypeIIHeight(d) == (UINT32)sel.Tile->TileHeightMinus1 + 1;
  }
  if ((SpanRead8(d, 3) & kOptionPreferred) == 0) return FALSE;
  if (sel.Segments.Segmented) {
    // A segment width that leaves an odd count with the overlap cannot be split.
    const UINT32 parity = layout == Layout::TypeI ? SpanRead16(d, 4) + 1u + sel.Segments.Overlap : sel.Segments.Overlap;
    if (parity & 1) return FALSE;
  }
  return TRUE;
}

// The chosen descriptor of the first block with `tag`: only whole
// descriptors inside the block's payload count.
EFI_STATUS SelectDescriptor(ByteSpan section, UINT8 tag, Layout layout, const Selection& sel, ByteSpan* descriptor) {
  ByteSpan block = kEmptySpan;
  EFI_STATUS status = DisplayIdFindBlock(section, tag, &block);
  if (EFI_ERROR(status)) return status;
  const UINTN size = DescriptorSize(layout);
  const UINTN count = (block.Size - kDisplayIdBlockHeaderSize) / size;
  for (UINTN i = 0; i < count; ++i) {
    ByteSpan d = SpanSlice(block, kDisplayIdBlockHeaderSize + i * size, size);
    if (Chosen(d, layout, sel)) {
      *descriptor = d;
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

UINT32 Polarity(BOOLEAN positive) { return positive ? kSyncPolarityPositive : kSyncPolarityNegative; }

// Type I (clock in 10 kHz units) and type VII (1 kHz units): every field
// stored minus one.
VOID DecodeTypeI(ByteSpan d, UINT32 clockUnitKHz, DisplayTiming* t) {
  t->PixelClockKHz = (Read24(d, 0) + 1) * clockUnitKHz;
  const UINT8 options = SpanRead8(d, 3);
  const UINT16 hSyncOffset = SpanRead16(d, 8);
  const UINT16 vSyncOffset = SpanRead16(d, 16);
  t->HorizontalActive = SpanRead16(d, 4) + 1u;
  t->HorizontalBlank = SpanRead16(d, 6) + 1u;
  t->HorizontalSyncOffset = (hSyncOffset & 0x7FFFu) + 1;
  t->HorizontalSyncWidth = SpanRead16(d, 10) + 1u;
  t->VerticalActive = SpanRead16(d, 12) + 1u;
  t->VerticalBlank = SpanRead16(d, 14) + 1u;
  t->VerticalSyncOffset = (vSyncOffset & 0x7FFFu) + 1;
  t->VerticalSyncWidth = SpanRead16(d, 18) + 1u;
  t->HorizontalSyncPolarity = Polarity((hSyncOffset & kTypeIPositivePolarity) != 0);
  t->VerticalSyncPolarity = Polarity((vSyncOffset & kTypeIPositivePolarity) != 0);
  t->Interlaced = (options & kOptionInterlaced) ? kTimingInterlaced : 0;
  switch (options & 7) {
    case 1: t->AspectRatioCode = kAspect5x4; break;
    case 4: t->AspectRatioCode = kAspect16x9; break;
    case 5: t->AspectRatioCode = kAspect16x10; break;
    default: t->AspectRatioCode = kAspect4x3; break;
  }
}

// Type II: horizontal values in units of 8 pixels, each stored minus one.
VOID DecodeTypeII(ByteSpan d, DisplayTiming* t) {
  t->PixelClockKHz = Read24(d, 0) * 10;
  const UINT8 options = SpanRead8(d, 3);
  const UINT8 hSync = SpanRead8(d, 6);
  const UINT8 vSync = SpanRead8(d, 10);
  t->HorizontalActive = TypeIIWidth(d);
  t->HorizontalBlank = ((SpanRead16(d, 4) >> 9) + 1u) * 8;
  t->HorizontalSyncOffset = ((hSync >> 4) + 1u) * 8;
  t->HorizontalSyncWidth = ((hSync & 0x0F) + 1u) * 8;
  t->VerticalActive = TypeIIHeight(d);
  t->VerticalBlank = SpanRead8(d, 9) + 1u;
  t->VerticalSyncOffset = (vSync >> 4) + 1u;
  t->VerticalSyncWidth = (vSync & 0x0F) + 1u;
  t->HorizontalSyncPolarity = Polarity((options & kTypeIIHorizontalPositive) != 0);
  t->VerticalSyncPolarity = Polarity((options & kTypeIIVerticalPositive) != 0);
  t->Interlaced = (options & kOptionInterlaced) ? kTimingInterlaced : 0;
}

}  // namespace

ByteSpan DisplayIdSectionOfExtension(const UINT8* block128) {
  if (block128 == nullptr) return kEmptySpan;
  return ByteSpan{block128 + 1, 126};
}

EFI_STATUS DisplayIdFindBlock(ByteSpan section, UINT8 tag, ByteSpan* block) {
  if (block != nullptr) *block = kEmptySpan;
  if (block == nullptr || !SpanHas(section, 0, kSectionHeaderSize)) return EFI_DEVICE_ERROR;
  const UINTN sections = (UINTN)SpanRead8(section, 3) + 1;
  UINTN start = 0;
  for (UINTN s = 0; s < sections && SpanHas(section, start, kSectionHeaderSize); ++s) {
    const UINTN payload = SpanRead8(section, start + 1);
    UINTN end = start + kSectionHeaderSize + payload;
    if (end > section.Size) end = section.Size;  // a payload that claims more than is there ends at the data
    UINTN at = start + kSectionHeaderSize;
    while (at < end && end - at > kDisplayIdBlockHeaderSize) {
      const UINTN length = kDisplayIdBlockHeaderSize + SpanRead8(section, at + 2);
      if (length > end - at) break;  // a block past its section's payload: refused, the walk ends
      if (SpanRead8(section, at) == tag) {
        *block = ByteSpan{section.Data + at, length};
        return EFI_SUCCESS;
      }
      at += length;
    }
    start += kSectionHeaderSize + payload + kSectionTrailerSize;
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS DisplayIdExtractTiming(DisplayOutput* output, ByteSpan section) {
  if (output == nullptr || !SpanHas(section, 0, kSectionHeaderSize)) return EFI_DEVICE_ERROR;
  Selection sel = {FALSE, ValidTileIdentity(output), SegmentLayoutOf(output)};
  sel.Tiled = (sel.Tile != nullptr && (output->HiddenTile || output->TileMaster)) ? TRUE : FALSE;
  DisplayTiming* t = &output->Timing;
  ByteSpan d = kEmptySpan;
  switch (DisplayIdMajorVersion(section)) {
    case 1: {
      if (!EFI_ERROR(SelectDescriptor(section, kDisplayIdTagTypeI, Layout::TypeI, sel, &d))) {
        DecodeTypeI(d, 10, t);
        return EFI_SUCCESS;
      }
      const EFI_STATUS status = SelectDescriptor(section, kDisplayIdTagTypeII, Layout::TypeII, sel, &d);
      if (!EFI_ERROR(status)) DecodeTypeII(d, t);
      ByteSpan parameters = kEmptySpan;
      if (t->AspectRatioCode == 0 && !EFI_ERROR(DisplayIdFindBlock(section, kDisplayIdTagDisplayParameters, &parameters))) {
        const UINT32 code = SpanRead8(parameters, kDisplayParametersAspectByte);
        t->AspectRatioCode = IsKnownAspectCode(code) ? code : kAspect4x3;
      }
      return status;
    }
    case 2: {
      const EFI_STATUS status = SelectDescriptor(section, kDisplayIdTagTypeVII, Layout::TypeI, sel, &d);
      if (!EFI_ERROR(status)) DecodeTypeI(d, 1, t);
      return status;
    }
    default: return EFI_NOT_FOUND;
  }
}
