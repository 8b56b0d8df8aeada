// The index of a loaded DisplayConfigTable: where the header and every block
// the driver reads begin.
#pragma once
#include "common/byte_span.h"
#include "uefi/uefi.h"

// Slots of the BlockIndex, in the index's member order. Two slots (between
// blocks 43 and 51, and between 56 and 58) are never filled by the loader.
enum BlockSlot : UINT32 {
  kSlotFeature = 0,          // block 1
  kSlotDisplayCombination,   // block 253
  kSlotChildDevice,          // block 2
  kSlotModeList,             // block 20
  kSlotEdp,                  // block 27
  kSlotPanelSelect,          // block 40
  kSlotPanelIdentity,        // block 42
  kSlotBacklight,            // block 43
  kSlotUnfilledA,            // never filled; the panel-self-refresh source reads it
  kSlotBlock51,              // block 51 (recorded, never read)
  kSlotDsiConfig,            // block 52
  kSlotDsiSequence,          // block 53
  kSlotDscParameter,         // block 56
  kSlotUnfilledB,            // never filled
  kSlotTiming,               // block 58
  kBlockSlotCount
};

constexpr UINT8 kBlockIdFeature = 1;
constexpr UINT8 kBlockIdChildDevice = 2;
constexpr UINT8 kBlockIdModeList = 20;
constexpr UINT8 kBlockIdEdp = 27;
constexpr UINT8 kBlockIdPanelSelect = 40;
constexpr UINT8 kBlockIdPanelIdentity = 42;
constexpr UINT8 kBlockIdBacklight = 43;
constexpr UINT8 kBlockId51 = 51;
constexpr UINT8 kBlockIdDsiConfig = 52;
constexpr UINT8 kBlockIdDsiSequence = 53;
constexpr UINT8 kBlockIdDscParameter = 56;
constexpr UINT8 kBlockIdTiming = 58;
constexpr UINT8 kBlockIdDisplayCombination = 253;

// Every block starts with a 1-byte id and a 16-bit data size.
constexpr UINTN kBlockHeaderSize = 3;

struct BlockIndex {
  const UINT8* Header;     // table start
  const UINT8* SubHeader;  // table start + 48
  // Pointer to each block's id byte (data starts 3 bytes further), or NULL.
  const UINT8* Block[kBlockSlotCount];
  // Data bytes of each recorded block (the block-53 size rule applied); every
  // recorded block lies wholly inside the table and the configuration image.
  UINT32 DataSize[kBlockSlotCount];
};

// The data of a recorded block (after its 3-byte header), or an empty span.
inline ByteSpan BlockData(const BlockIndex* index, BlockSlot slot) {
  if (index == nullptr || slot >= kBlockSlotCount || index->Block[slot] == nullptr) return kEmptySpan;
  return ByteSpan{index->Block[slot] + kBlockHeaderSize, index->DataSize[slot]};
}

// The whole block from its id byte, header included (the DSI sequence parser
// counts its offsets from the id byte), or an empty span.
inline ByteSpan BlockBytes(const BlockIndex* index, BlockSlot slot) {
  if (index == nullptr || slot >= kBlockSlotCount || index->Block[slot] == nullptr) return kEmptySpan;
  return ByteSpan{index->Block[slot], (UINTN)index->DataSize[slot] + kBlockHeaderSize};
}
