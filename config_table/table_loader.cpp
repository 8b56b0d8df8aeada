#include "common/efi_lib.h"
#include "config_table/config_table.h"
#include "config_table/container_verify.h"
#include "config_table/rom_image_search.h"
#include "state/driver_state.h"

namespace {

// Ids without a slot give -1; the walk steps over such blocks, so a table with unknown block types
// still indexes.
INTN SlotOfBlockId(UINT8 id) {
  switch (id) {
    case kBlockIdFeature: return kSlotFeature;
    case kBlockIdDisplayCombination: return kSlotDisplayCombination;
    case kBlockIdChildDevice: return kSlotChildDevice;
    case kBlockIdModeList: return kSlotModeList;
    case kBlockIdEdp: return kSlotEdp;
    case kBlockIdPanelSelect: return kSlotPanelSelect;
    case kBlockIdPanelIdentity: return kSlotPanelIdentity;
    case kBlockIdBacklight: return kSlotBacklight;
    case kBlockId51: return kSlotBlock51;
    case kBlockIdDsiConfig: return kSlotDsiConfig;
    case kBlockIdDsiSequence: return kSlotDsiSequence;
    case kBlockIdDscParameter: return kSlotDscParameter;
    case kBlockIdTiming: return kSlotTiming;
    default: return -1;
  }
}

// Walks the blocks of `table` (bounded by the table size and the image). A
// block is recorded only when its header and data lie wholly inside.
EFI_STATUS WalkBlocks(ByteSpan table, BlockIndex* index) {
  // The table's own size field sets the end, clamped to the bytes the image really has. Offsets
  // are 64-bit so that adding a 32-bit block size cannot wrap.
  UINT64 end = SpanRead16(table, kTableSizeField);
  if (end > table.Size) end = table.Size;
  UINT64 start = kTableFirstBlock;
  while (start < end) {
    if (start + kBlockHeaderSize > end) break;  // a header cut off by the table end
    const UINT8 id = table.Data[start];
    const UINT16 shortSize = SpanRead16(table, (UINTN)start + 1);
    // A zero size ends the walk with an error, but blocks recorded before it stay in the index.
    if (shortSize == 0) return EFI_NOT_FOUND;
    UINT64 size = shortSize;
    const UINT64 data = start + kBlockHeaderSize;
    if (id == kBlockIdDsiSequence && data < end && table.Data[data] >= kDsiSequenceLongSizeVersion) {
      // Version byte, then a 32-bit size that excludes itself and the version.
      if (data + 5 > end) break;
      // The five bytes are the version and the size field: a stored size of 1000 gives 1005, which
      // is what DataSize then holds.
      size = (UINT64)SpanRead32(table, (UINTN)data + 1) + 5;
    }
    if (data + size > end) break;  // data runs past the table end: not recorded
    const INTN slot = SlotOfBlockId(id);
    if (slot >= 0) {
      // The pointer is to the block header while the size covers the data only. If an id occurs
      // twice, the later block replaces the earlier one.
      index->Block[slot] = table.Data + start;
      index->DataSize[slot] = (UINT32)size;
    }
    start = data + size;
  }
  // Also reached when the walk stopped at a cut-off block, so success does not mean that every
  // block was recorded.
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IndexConfigTable(const UINT8* payload, UINTN payloadLength, ConfigTableView* view) {
  if (view == nullptr) return EFI_NOT_FOUND;
  MemSet(view, sizeof(*view), 0);
  const ByteSpan image = {payload, payload != nullptr ? payloadLength : 0};
  if ((SpanRead8(image, kConfigOptionBits) & kConfigOptionDisplayOff) != 0) view->DisplayOff = TRUE;

  // The 64-bit offset must leave the 70 header bytes inside the image.
  if (!SpanHas(image, kConfigTableOffsetField, 8)) return EFI_NOT_FOUND;
  const UINT64 tableOffset = SpanRead64(image, kConfigTableOffsetField);
  if (!SpanHas(image, (UINTN)tableOffset, kTableFirstBlock) || tableOffset > (UINT64)image.Size) return EFI_NOT_FOUND;
  const ByteSpan table = {image.Data + tableOffset, image.Size - (UINTN)tableOffset};

  UINT32 sum = 0;
  for (UINTN i = 0; i < kTableSignatureSize; ++i) sum += table.Data[i];
  if (sum != kTableSignatureSum) return EFI_NOT_FOUND;

  UINT64 tableSize = SpanRead16(table, kTableSizeField);
  if (tableSize > table.Size) tableSize = table.Size;
  if (tableSize < kTableFirstBlock) tableSize = kTableFirstBlock;
  view->TableEnd = (UINTN)(tableOffset + tableSize);
  view->Table = table.Data;
  view->Index.Header = table.Data;
  view->Index.SubHeader = table.Data + kTableSubHeader;
  view->TableVersion = SpanRead16(table, kTableVersionField);
  return WalkBlocks(table, &view->Index);
}

EFI_STATUS LoadDisplayConfigTable() {
  RomImageMatch container = {};
  RomImageMatch config = {};
  EFI_STATUS status =
      FindRomImage(kRomCodeTypeSignedContainer, kSignedContainerSignature, sizeof(kSignedContainerSignature), &container);
  if (EFI_ERROR(status)) return status;
  status = FindRomImage(kRomCodeTypeConfigImage, kConfigImageSignature, sizeof(kConfigImageSignature), &config);
  if (EFI_ERROR(status)) return status;

  const UINTN available = container.ImageLength - (UINTN)(container.Payload - container.ImageStart);
  status = VerifyConfigContainer(container.Payload, available, config.ImageStart, config.ImageLength);
  gDriver.config.VerificationStatus = status;
  gDriver.config.ContainerVerified = EFI_ERROR(status) ? FALSE : TRUE;
  if (!ConfigTableUsable(status, gDriver.config.StrictVerification)) return status;

  const UINTN payloadLength = config.ImageLength - (UINTN)(config.Payload - config.ImageStart);
  ConfigTableView view;
  status = IndexConfigTable(config.Payload, payloadLength, &view);
  // A signature vouches only for the bytes it covers: a table that runs past
  // the signed length is not verified, and under strict verification it is
  // not used.
  if (!EFI_ERROR(status) && gDriver.config.ContainerVerified &&
      !SignatureCoversTable(container.Payload, available, config.ImageStart, config.ImageLength,
                            (UINTN)(config.Payload - config.ImageStart) + view.TableEnd, nullptr)) {
    gDriver.config.ContainerVerified = FALSE;
    gDriver.config.VerificationStatus = EFI_SECURITY_VIOLATION;
    if (gDriver.config.StrictVerification) return EFI_SECURITY_VIOLATION;
  }
  if (view.DisplayOff) gDriver.config.DisplayOff = TRUE;
  gDriver.config.Table = view.Table;
  if (view.Table != nullptr) {
    gDriver.config.TableVersion = view.TableVersion;
    gDriver.config.Index = view.Index;
  }
  return status;
}

// Hands out the live index in gDriver.config, so a later load changes what the pointer shows.
EFI_STATUS GetBlockIndex(const BlockIndex** index) {
  if (index == nullptr) return EFI_UNSUPPORTED;
  if (gDriver.config.Table == nullptr) {
    *index = nullptr;
    return EFI_UNSUPPORTED;
  }
  *index = &gDriver.config.Index;
  return EFI_SUCCESS;
}

VOID ForgetDisplayConfigTable() { gDriver.config.Table = nullptr; }
