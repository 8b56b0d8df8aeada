#include "modeset/mode_list.h"

#include "common/efi_lib.h"
#include "config_table/config_table.h"
#include "config_table/table_blocks.h"
#include "core/display_pll_tables.h"
#include "edid/builtin_timings.h"
#include "edid/tile_identity.h"
#include "modeset/timing_choice.h"
#include "outputs/output_ids.h"
#include "state/driver_state.h"
#include "state/kind_records.h"

namespace {

constexpr UINT32 kUnsetSize = 0xFFFFFFFFu;
constexpr UINTN kBuiltinCountWithoutData = 3;
constexpr UINTN kMaxBoardModes = 255;
constexpr UINTN kWorkingListCapacity = 1 + kBuiltinSizeCount + kMaxBoardModes;
constexpr UINT32 kPllRuleSmallClockKHz = 148500;
constexpr UINT64 kMiB = 1024 * 1024;

BOOLEAN ClockHasHdmiPllRow(UINT32 clockKHz) {
  for (const DisplayPllKeyedRow& row : kHdmiPllRows)
    if (row.PixelClockKHz == clockKHz) return TRUE;
  return FALSE;
}

// Whether a 32-bit mode of this size fits the framebuffer: lines padded to
// 64 bytes.
BOOLEAN FitsFramebuffer(UINT32 width, UINT32 height) {
  const UINT64 pitch = ((UINT64)4 * width + 63) & ~(UINT64)63;
  return pitch * height <= (UINT64)gDriver.core.GraphicsMemory.FramebufferSizeMiB * kMiB;
}

struct WorkingList {
  ModeEntry* Entries;
  UINT32 Count;
  BOOLEAN Has(UINT32 width, UINT32 height) const {
    for (UINT32 i = 0; i < Count; ++i)
      if (Entries[i].Width == width && Entries[i].Height == height) return TRUE;
    return FALSE;
  }
  VOID Append(UINT32 width, UINT32 height, UINT32 arrangement) {
    if (Count < kWorkingListCapacity) Entries[Count++] = ModeEntry{width, height, kModeBitsPerPixel, arrangement};
  }
};

// The size of one output of the pair with display data: a tile master with
// its partner spans every tile.
EFI_STATUS OutputSize(DisplayOutput* o, UINT32* width, UINT32* height, UINT32* arrangement) {
  const TileIdentity* tile = ValidTileIdentity(o);
  if (o->TileMaster && tile != nullptr && o->TilePartner != nullptr && !EFI_ERROR(ChooseTiming(o)) &&
      !EFI_ERROR(ChooseTiming(o->TilePartner))) {
    *width = tile->HorizontalTiles * o->Timing.HorizontalActive;
    *height = tile->VerticalTiles * o->Timing.VerticalActive;
    *arrangement = kArrangementTiled;
    return EFI_SUCCESS;
  }
  return NativeSize(o, width, height, arrangement);
}

}  // namespace

// Every variant programs its HDMI and DVI port PLLs from the same table of
// pixel clocks and refuses any other clock, so the replacement holds on all
// of them: a timing left as it is would only fail its enable and leave the
// display dark.
VOID FitTimingToHdmiPll(DisplayOutput* output) {
  if ((output->OutputKind == kOutputKindHdmi || output->OutputKind == kOutputKindDvi) &&
      !ClockHasHdmiPllRow(output->Timing.PixelClockKHz)) {
    UINT8 dtd[kDetailedTimingSize];
    const BOOLEAN small = output->Timing.PixelClockKHz <= kPllRuleSmallClockKHz;
    if (!EFI_ERROR(LookupBuiltinTiming(small ? 640 : 1920, small ? 480 : 1080, 60, dtd))) ApplyDescriptor(dtd, output);
  }
}

EFI_STATUS NativeSize(DisplayOutput* output, UINT32* width, UINT32* height, UINT32* arrangement) {
  if (output == nullptr || output->HiddenTile || width == nullptr || height == nullptr || arrangement == nullptr)
    return EFI_DEVICE_ERROR;
  // A choice that fails may have decoded a timing it then refused (a
  // DisplayID timing above the link's limit); the output keeps the timing
  // it had, the board's, instead.
  const DisplayTiming before = output->Timing;
  if (EFI_ERROR(ChooseTiming(output))) output->Timing = before;
  FitTimingToHdmiPll(output);
  UINT32 w = output->Timing.HorizontalActive;
  UINT32 h = output->Timing.VerticalActive;
  if (const PanelRecord* panel = PanelRecordOf(output)) {
    // Borders: top, bottom, left, right. A panel narrower than its borders has no size.
    const UINT32 horizontal = (UINT32)panel->PanelBorders[2] + panel->PanelBorders[3];
    const UINT32 vertical = (UINT32)panel->PanelBorders[0] + panel->PanelBorders[1];
    w = w > horizontal ? w - horizontal : 0;
    h = h > vertical ? h - vertical : 0;
  }
  *width = w;
  *height = h;
  *arrangement = kArrangementSingle;
  return EFI_SUCCESS;
}

UINT16 PairMask(const OutputPair* pair) {
  UINT16 mask = 0;
  if (pair == nullptr) return 0;
  const DisplayOutput* outputs[2] = {pair->First, pair->Second};
  for (const DisplayOutput* o : outputs)
    if (o != nullptr) mask = (UINT16)(mask | OutputBitOf(o->AcpiDisplayType, o->DisplayIndex));
  return mask;
}

EFI_STATUS BuildModeList(OutputPair* pair) {
  const BlockIndex* index = nullptr;
  if (pair == nullptr || EFI_ERROR(GetBlockIndex(&index))) return EFI_DEVICE_ERROR;
  const UINT16 mask = PairMask(pair);
  if (pair->ModeList != nullptr) return EFI_SUCCESS;

  UINT32 nativeWidth = kUnsetSize, nativeHeight = kUnsetSize;
  UINTN builtinCount = kBuiltinCountWithoutData;
  UINT32 arrangement = 0;
  BOOLEAN missingData = FALSE;
  EFI_STATUS status = EFI_SUCCESS;
  DisplayOutput* outputs[2] = {pair->First, pair->Second};
  for (DisplayOutput* o : outputs) {
    if (o == nullptr) continue;
    if (o->Edid == nullptr) {
      missingData = TRUE;
      arrangement = kArrangementSingle;
      continue;
    }
    UINT32 w = 0, h = 0;
    status = OutputSize(o, &w, &h, &arrangement);
    if (w < nativeWidth) nativeWidth = w;
    if (h < nativeHeight) nativeHeight = h;
    builtinCount = kBuiltinSizeCount;
  }
  if (nativeWidth == 0 || nativeHeight == 0) return EFI_UNSUPPORTED;

  WorkingList list = {nullptr, 0};
  if (EFI_ERROR(PoolNewArrayZeroed(kWorkingListCapacity, &list.Entries))) return EFI_DEVICE_ERROR;

  if (!missingData && nativeWidth != kUnsetSize && nativeHeight != kUnsetSize) {
    UINT32 w = nativeWidth, h = nativeHeight;
    BOOLEAN fits = FitsFramebuffer(w, h);
    // A native size the framebuffer cannot hold gives way to the largest
    // built-in size inside it that the framebuffer can.
    for (UINTN i = builtinCount; !fits && i-- > 0;) {
      const BuiltinSize s = kBuiltinSizes[i];
      if (s.Width <= nativeWidth && s.Height <= nativeHeight && FitsFramebuffer(s.Width, s.Height)) {
        w = s.Width;
        h = s.Height;
        fits = TRUE;
      }
    }
    if (fits) list.Append(w, h, arrangement);
  }
  for (UINTN i = 0; i < builtinCount; ++i) {
    const BuiltinSize s = kBuiltinSizes[i];
    if (s.Width > nativeWidth || s.Height > nativeHeight) continue;
    if ((s.Width == nativeWidth && s.Height == nativeHeight) || list.Has(s.Width, s.Height)) continue;
    list.Append(s.Width, s.Height, arrangement);
  }
  const ByteSpan modes = BlockData(index, kSlotModeList);
  const UINT8 boardCount = ModeListCount(modes);
  for (UINTN i = 0; i < boardCount; ++i) {
    const ModeListEntry m = DecodeModeListEntry(modes, i);
    if ((m.Flags & kModeListEntryEnabled) == 0 || (m.DeviceMask & mask) != mask) continue;
    if (m.Width >= nativeWidth || m.Height >= nativeHeight || list.Has(m.Width, m.Height)) continue;
    if (!FitsFramebuffer(m.Width, m.Height)) continue;
    list.Append(m.Width, m.Height, arrangement);
  }

  ModeEntry* entries = nullptr;
  if (EFI_ERROR(PoolNewArrayZeroed(list.Count != 0 ? list.Count : 1, &entries))) {
    PoolFree(list.Entries);
    return EFI_DEVICE_ERROR;
  }
  MemCopy(entries, list.Entries, (UINTN)list.Count * sizeof(ModeEntry));
  PoolFree(list.Entries);
  pair->ModeList = entries;
  pair->ModeCount = list.Count;
  return status;
}

VOID ReleaseModeList(OutputPair* pair) {
  if (pair == nullptr) return;
  PoolFree(pair->ModeList);
  pair->ModeList = nullptr;
  pair->ModeCount = 0;
}
