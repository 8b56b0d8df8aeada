// The display configuration table: loading it from the option ROM, its block
// index, and the typed decoders of its blocks.
//
// Consumers call GetBlockIndex, skip their table-dependent work on
// EFI_UNSUPPORTED, and read blocks through BlockData(index, slot) and the
// decoders of table_blocks.h (with gDriver.config.TableVersion and
// gDriver.core.PlatformVariant where a decoder asks for them).
#pragma once
#include "common/byte_span.h"
#include "config_table/table_blocks.h"
#include "state/block_index.h"
#include "uefi/uefi.h"

// ConfigImage payload fields (offsets from "MovarGraphicsMem").
constexpr UINTN kConfigOptionBits = 97;
constexpr UINT8 kConfigOptionDisplayOff = 1u << 5;
constexpr UINTN kConfigTableOffsetField = 954;
// DisplayConfigTable header fields (offsets from the table start).
constexpr UINTN kTableSignatureSize = 4;
constexpr UINT32 kTableSignatureSum = 272;
constexpr UINTN kTableSizeField = 24;
constexpr UINTN kTableSubHeader = 48;
constexpr UINTN kTableVersionField = 64;
constexpr UINTN kTableFirstBlock = 70;
// Block 53 from this version on carries a 32-bit size after its version byte.
constexpr UINT8 kDsiSequenceLongSizeVersion = 3;

// A table located and indexed in a configuration image payload.
struct ConfigTableView {
  const UINT8* Table;  // NULL when not located
  UINT16 TableVersion;
  BOOLEAN DisplayOff;
  BlockIndex Index;
  // Offset from the payload start just past the last table byte the
  // loader reads (0 when no table was located).
  UINTN TableEnd;
};

// Pure part of the loader: option bits, table offset, signature sum and the
// block walk over the configuration image payload (`payloadLength` bytes from
// the "MovarGraphicsMem" signature to the end of the configuration image).
// EFI_NOT_FOUND for a table outside the image, a wrong signature sum, or a
// zero-sized block (the blocks before it stay recorded in `view`).
EFI_STATUS IndexConfigTable(const UINT8* payload, UINTN payloadLength, ConfigTableView* view);

// Finds both option ROM images, verifies the container (fatal only with
// StrictVerification) and indexes the table into the driver-wide state.
// EFI_NOT_FOUND when the ROM lacks the container, the configuration image or
// a valid table.
EFI_STATUS LoadDisplayConfigTable();

// EFI_SUCCESS and the index while a table is loaded; otherwise NULL and
// EFI_UNSUPPORTED.
EFI_STATUS GetBlockIndex(const BlockIndex** index);

// Forgets the loaded table (Stop).
VOID ForgetDisplayConfigTable();
