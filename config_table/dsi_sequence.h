// MIPI DSI panel command sequences as the configuration table stores them:
// per panel an entry of numbered sequences, each a list of elements.
#pragma once
#include "state/dsi_sequence_set.h"
#include "uefi/uefi.h"

constexpr UINT8 kDsiFirstSequence = 1;
constexpr UINT8 kDsiLastSequence = 11;

// Layout of the sequence block, offsets from its id byte.
constexpr UINTN kDsiSeqBlockVersionOffset = 3;
constexpr UINTN kDsiSeqBlockAreaSizeOffset = 4;
constexpr UINTN kDsiSeqBlockEntriesOffset = 8;
// Entry header: panel index (1 byte), entry size (4 bytes).
constexpr UINTN kDsiSeqEntryHeaderSize = 5;
// Sequence header: sequence number (1 byte), sequence size (4 bytes).
constexpr UINTN kDsiSeqHeaderSize = 5;


// Finds the entry of `panelIndex` in the sequence block (`block` points at the
// block's id byte, `blockLength` bytes of it are readable) and records where
// its sequences are. EFI_INVALID_PARAMETER for a missing block, an empty
// entries area, no entry for the panel, or any entry or sequence that does not
// lie inside the block; `sequences` is then all zero.
EFI_STATUS ParseSequenceBlock(const UINT8* block, UINTN blockLength, UINT8 panelIndex,
                              DsiSequenceSet* sequences);
