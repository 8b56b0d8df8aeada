#include "modeset/timing_choice.h"

#include "edid/builtin_timings.h"
#include "edid/detailed_timing.h"
#include "edid/displayid.h"
#include "edid/edid_integrity.h"
#include "edid/tile_identity.h"
#include "outputs/output_probe.h"

namespace {

constexpr UINTN kEdidRevisionOffset = 19;
constexpr UINTN kImageWidthCmOffset = 21;
constexpr UINTN kImageHeightCmOffset = 22;
constexpr UINTN kEstablishedTimings1 = 35;
constexpr UINTN kEstablishedTimings2 = 36;
constexpr UINTN kStandardTimingsOffset = 38;
constexpr UINTN kStandardTimingCount = 8;
constexpr UINT32 kBuiltinDefaultWidth = 1024;
constexpr UINT32 kBuiltinDefaultHeight = 768;
constexpr UINT32 kRefresh60 = 60;

struct SizeKey {
  UINT32 Width, Height, RefreshHz;
};

// Established timing bits in the order they are preferred.
struct EstablishedBit {
  UINTN Byte;
  UINT8 Bit;
  SizeKey Key;
};
constexpr EstablishedBit kEstablished[] = {
    {kEstablishedTimings2, 0, {1280, 1024, 75}}, {kEstablishedTimings2, 1, {1024, 768, 75}},
    {kEstablishedTimings2, 3, {1024, 768, 60}},  {kEstablishedTimings1, 0, {800, 600, 60}},
    {kEstablishedTimings1, 5, {640, 480, 60}},
};

// Standard timing aspect ratios (x:y) by bits 7:6 of the second byte.
constexpr UINT32 kStandardAspect[4][2] = {{16, 10}, {4, 3}, {5, 4}, {16, 9}};

// DisplayID 1.x VESA timing bitmap bits (block byte, bit) in preference order.
struct VesaBit {
  UINTN Byte;
  UINT8 Bit;
  SizeKey Key;
};
constexpr VesaBit kVesaBits[] = {
    {7, 3, {1280, 1024, 75}}, {5, 1, {1024, 768, 75}}, {4, 7, {1024, 768, 60}},
    {4, 0, {800, 600, 60}},   {3, 3, {640, 480, 60}},
};

BOOLEAN Odd(UINT32 v) { return (v & 1) ? TRUE : FALSE; }

// Built-in timing of `key` into the output; FALSE when the table lacks it.
EFI_STATUS ApplyBuiltin(SizeKey key, DisplayOutput* output) {
  UINT8 dtd[kDetailedTimingSize];
  const EFI_STATUS status = LookupBuiltinTiming(key.Width, key.Height, key.RefreshHz, dtd);
  if (!EFI_ERROR(status)) ApplyDescriptor(dtd, output);
  return status;
}

// Pixel clock (kHz) of a built-in key, 0 when the table lacks it.
UINT32 BuiltinClockKHz(SizeKey key) {
  UINT8 dtd[kDetailedTimingSize];
  if (EFI_ERROR(LookupBuiltinTiming(key.Width, key.Height, key.RefreshHz, dtd))) return 0;
  return DtdPixelClock10KHz(dtd) * 10;
}

struct Context {
  DisplayOutput* Output;
  UINT32 Limit;
  SegmentLayout Segments;
  TimingChoice* Choice;
  void Chose(TimingSource source, UINT32 index = 0) const {
    if (Choice != nullptr) {
      Choice->Source = source;
      Choice->DescriptorIndex = index;
    }
  }
};

EFI_STATUS DisplayIdFallback(const Context& c) {
  DisplayOutput* o = c.Output;
  const ByteSpan section = {o->Edid, o->EdidSize};
  const UINT8 version = SpanRead8(section, 0);
  SizeKey key = {0, 0, 0};
  if (version >= 0x10 && version <= 0x1F) {
    ByteSpan block = kEmptySpan;
    const EFI_STATUS status = DisplayIdFindBlock(section, kDisplayIdTagVesaTimings, &block);
    if (EFI_ERROR(status)) return status;
    for (const VesaBit& b : kVesaBits) {
      if ((SpanRead8(block, b.Byte) >> b.Bit) & 1) {
        key = b.Key;
        break;
      }
    }
  } else if (version >= 0x20 && version <= 0x2F) {
    key = SizeKey{kBuiltinDefaultWidth, kBuiltinDefaultHeight, kRefresh60};
  }
  if (key.Width != 0 && c.Segments.Segmented && Odd(key.Width + c.Segments.Overlap)) return EFI_NOT_FOUND;
  if (key.Width == 0 || AspectCodeOf(key.Width, key.Height) != o->Timing.AspectRatioCode) {
    key = SizeKey{kBuiltinDefaultWidth, kBuiltinDefaultHeight, kRefresh60};
    o->Timing.AspectRatioCode = kAspect4x3;
  }
  const EFI_STATUS status = ApplyBuiltin(key, o);
  if (!EFI_ERROR(status)) c.Chose(TimingSource::DisplayIdFallback);
  return status;
}

EFI_STATUS DisplayIdPath(const Context& c) {
  DisplayOutput* o = c.Output;
  EFI_STATUS status = EFI_NOT_FOUND;
  if (o->EdidState == kEdidStatePresent) {
    for (UINT64 at = kEdidBlockSize; at + kEdidBlockSize <= o->EdidSize; at += kEdidBlockSize) {
      if (o->Edid[at] != kEdidExtensionTagDisplayId) continue;
      status = DisplayIdExtractTiming(o, DisplayIdSectionOfExtension(o->Edid + at));
      if (!EFI_ERROR(status)) break;
    }
  } else {
    status = DisplayIdExtractTiming(o, ByteSpan{o->Edid, o->EdidSize});
  }
  if (!EFI_ERROR(status)) {
    const UINT64 clock = (UINT64)o->Timing.PixelClockKHz * c.Segments.Count;
    if (clock != 0 && clock <= c.Limit && o->Timing.HorizontalActive <= kMaxActiveWidth &&
        o->Timing.VerticalActive <= kMaxActiveHeight) {
      c.Chose(TimingSource::DisplayId);
      return EFI_SUCCESS;
    }
    status = EFI_NOT_FOUND;
  }
  if (EFI_ERROR(status) && o->EdidState == kEdidStateDisplayIdOnly) return DisplayIdFallback(c);
  return status;
}

EFI_STATUS EstablishedStandard(const Context& c) {
  DisplayOutput* o = c.Output;
  if (o->EdidState != kEdidStatePresent) return EFI_NOT_FOUND;
  const UINT8* e = o->Edid;
  const UINT32 aspect = o->Timing.AspectRatioCode;
  const UINT32 s = c.Segments.Count;
  UINT32 bestWidth = 0, bestHeight = 0;

  for (const EstablishedBit& b : kEstablished) {
    if (((e[b.Byte] >> b.Bit) & 1) == 0) continue;
    const SizeKey k = b.Key;
    const UINT32 clock = BuiltinClockKHz(k);
    const BOOLEAN dropped = (c.Segments.Segmented && Odd(k.Width + c.Segments.Overlap)) ||
                            AspectCodeOf(k.Width, k.Height) != aspect || clock == 0 || (UINT64)clock * s >= c.Limit;
    if (!dropped) {
      bestWidth = k.Width;
      bestHeight = k.Height;
    }
    break;  // only the first present timing is a candidate
  }

  BOOLEAN lookedUp = FALSE, lastFound = FALSE;
  for (UINTN i = 0; i < kStandardTimingCount; ++i) {
    const UINT8 b0 = e[kStandardTimingsOffset + 2 * i];
    const UINT8 b1 = e[kStandardTimingsOffset + 2 * i + 1];
    if (b0 == 0) continue;
    const UINT32 x = kStandardAspect[b1 >> 6][0];
    const UINT32 y = kStandardAspect[b1 >> 6][1];
    const SizeKey k = {(UINT32)b0 * 8 + 248, 0, (UINT32)(b1 & 0x3F) + 60};
    const UINT32 height = k.Width * y / x;
    if (c.Segments.Segmented && Odd(c.Segments.Overlap)) continue;
    if (bestWidth >= k.Width && bestHeight >= height) continue;
    if (AspectCodeOf(x, y) != aspect) continue;
    const UINT32 clock = BuiltinClockKHz(SizeKey{k.Width, height, k.RefreshHz});
    lookedUp = TRUE;
    lastFound = clock != 0 ? TRUE : FALSE;
    if (clock != 0 && (UINT64)clock * s < c.Limit) {
      bestWidth = k.Width;
      bestHeight = height;
    }
  }
  if (bestWidth == 0 && bestHeight == 0 && (!lookedUp || !lastFound)) {
    bestWidth = kBuiltinDefaultWidth;
    bestHeight = kBuiltinDefaultHeight;
    o->Timing.AspectRatioCode = kAspect4x3;
  }
  // The 60 Hz timing of the size, even when the size was offered at 75 Hz.
  const EFI_STATUS status = ApplyBuiltin(SizeKey{bestWidth, bestHeight, kRefresh60}, o);
  if (!EFI_ERROR(status)) c.Chose(TimingSource::EstablishedStandard);
  return status;
}

// Aspect code of the base block: from the first descriptor's active size,
// else (E-EDID 1.4) from the image size in centimetres.
UINT32 EdidAspectCode(const UINT8* e) {
  const UINT8* first = e + kEdidDescriptorOffsets[0];
  const UINT32 w = DtdHorizontalActive(first);
  const UINT32 h = DtdVerticalActive(first);
  UINT32 code = 0;
  if (w != 0) code = h != 0 ? w * 100 / h - 99 : w;
  if (code == 0 && e[kEdidRevisionOffset] == 4 && e[kImageWidthCmOffset] != 0) {
    const UINT32 cw = e[kImageWidthCmOffset];
    const UINT32 ch = e[kImageHeightCmOffset];
    code = ch != 0 ? cw * 100 / ch - 99 : cw;
  }
  return IsKnownAspectCode(code) ? code : kAspect4x3;
}

EFI_STATUS EdidPath(const Context& c) {
  DisplayOutput* o = c.Output;
  if (o->EdidSize < kEdidBlockSize) return EFI_NOT_FOUND;
  const UINT8* e = o->Edid;
  const TileIdentity* tile = ValidTileIdentity(o);
  const BOOLEAN tiled = (tile != nullptr && (o->HiddenTile || o->TileMaster)) ? TRUE : FALSE;
  const UINT32 s = c.Segments.Count;

  UINTN accepted = kEdidBlockSize;  // none
  for (UINTN i = 0; i < 4; ++i) {
    const UINT8* d = e + kEdidDescriptorOffsets[i];
    UINT32 width = DtdHorizontalActive(d) * s;
    UINT32 height = DtdVerticalActive(d) * ((d[17] & kDtdFlagInterlaced) ? 2 : 1);
    if (c.Segments.Segmented && Odd(d[2] + c.Segments.Overlap)) width = height = 0xFFFFFFFFu;
    // A tile runs only a timing of the tile's own size: matching one side
    // alone would let the whole monitor's timing (same height, every tile's
    // width) through.
    if (tiled && (width != tile->TileWidthMinus1 + 1 || height != (UINT32)tile->TileHeightMinus1 + 1)) continue;
    const UINT64 clock = (UINT64)DtdPixelClock10KHz(d) * s * 10;
    if (clock != 0 && clock <= c.Limit && width <= kMaxActiveWidth && height <= kMaxActiveHeight) {
      accepted = i;
      break;
    }
  }
  o->Timing.AspectRatioCode = EdidAspectCode(e);
  if (accepted == kEdidBlockSize) return tiled ? EFI_NOT_FOUND : EstablishedStandard(c);
  ApplyDescriptor(e + kEdidDescriptorOffsets[accepted], o);
  c.Chose(TimingSource::Descriptor, (UINT32)accepted);
  return EFI_SUCCESS;
}

}  // namespace

UINT32 AspectCodeOf(UINT32 width, UINT32 height) { return height == 0 ? 0 : width * 100 / height - 99; }

EFI_STATUS ChooseTiming(DisplayOutput* output, TimingChoice* choice) {
  if (choice != nullptr) *choice = TimingChoice{TimingSource::None, 0, 0};
  if (output == nullptr || output->Edid == nullptr || output->EdidSize == 0) return EFI_DEVICE_ERROR;
  if (output->EdidState != kEdidStatePresent && output->EdidState != kEdidStateDisplayIdOnly) return EFI_DEVICE_ERROR;
  const Context c = {output, MaxPixelClock(output), SegmentLayoutOf(output), choice};
  if (choice != nullptr) choice->MaxPixelClockKHz = c.Limit;
  if (output->EdidState == kEdidStateDisplayIdOnly) return DisplayIdPath(c);
  const EFI_STATUS status = DisplayIdPath(c);
  return EFI_ERROR(status) ? EdidPath(c) : status;
}
