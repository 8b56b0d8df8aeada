#include "config_table/dsi_sequence.h"

#include "common/efi_lib.h"

namespace {

UINT32 ReadLe32(const UINT8* p) {
  return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

EFI_STATUS Refuse(DsiSequenceSet* sequences) {
  MemSet(sequences, sizeof(*sequences), 0);
  return EFI_INVALID_PARAMETER;
}

}  // namespace

EFI_STATUS ParseSequenceBlock(const UINT8* block, UINTN blockLength, UINT8 panelIndex,
                              DsiSequenceSet* sequences) {
  if (sequences == nullptr) return EFI_INVALID_PARAMETER;
  MemSet(sequences, sizeof(*sequences), 0);
  if (block == nullptr || blockLength < kDsiSeqBlockEntriesOffset) return EFI_INVALID_PARAMETER;

  // Sizes come from the table and are 32 bits wide; 64-bit sums cannot wrap.
  const UINT64 areaSize = ReadLe32(block + kDsiSeqBlockAreaSizeOffset);
  if (areaSize == 0) return EFI_INVALID_PARAMETER;
  const UINT64 end = kDsiSeqBlockEntriesOffset + areaSize;
  if (end > blockLength) return Refuse(sequences);
  sequences->Version = block[kDsiSeqBlockVersionOffset];

  UINT64 offset = kDsiSeqBlockEntriesOffset;
  UINT64 entryEnd = 0;
  for (;;) {
    if (offset + kDsiSeqEntryHeaderSize > end) return Refuse(sequences);
    entryEnd = offset + kDsiSeqEntryHeaderSize + ReadLe32(block + offset + 1);
    if (block[offset] == panelIndex) break;
    offset = entryEnd;
  }
  if (entryEnd > end) return Refuse(sequences);

  UINT64 position = offset + kDsiSeqEntryHeaderSize;
  for (;;) {
    if (position >= entryEnd) return Refuse(sequences);  // no terminating 0
    const UINT8 number = block[position];
    if (number == 0) return EFI_SUCCESS;
    if (number > kDsiLastSequence) return Refuse(sequences);
    if (position + kDsiSeqHeaderSize > entryEnd) return Refuse(sequences);
    const UINT64 length = kDsiSeqHeaderSize + (UINT64)ReadLe32(block + position + 1);
    if (position + length > entryEnd) return Refuse(sequences);
    sequences->Sequence[number - 1] = block + position;
    sequences->SequenceLength[number - 1] = (UINT32)length;
    position += length;
  }
}
