/*
 * Finds the tiled-display topology block in an output's DisplayID data and turns it into the
 * TileIdentity the output owns. The output's EdidState decides where to look: in the extension
 * blocks of an EDID, or in the whole buffer when it is a bare DisplayID structure. The block found
 * is decoded into a local record first, and the output changes only once that and the allocation
 * have succeeded.
 */
#include "edid/tile_identity.h"

#include "common/efi_lib.h"
#include "edid/displayid.h"
#include "edid/edid_integrity.h"

namespace {

// The topology block of one DisplayID section, by the section's version.
EFI_STATUS FindTopology(ByteSpan section, ByteSpan* block) {
  // The high nibble is the DisplayID version and selects the tag to search for; versions other
  // than 1 and 2 report not found.
  const UINT8 version = SpanRead8(section, 0);
  if (version >= 0x10 && version <= 0x1F) return DisplayIdFindBlock(section, kDisplayIdTagTiledTopologyV1, block);
  if (version >= 0x20 && version <= 0x2F) return DisplayIdFindBlock(section, kDisplayIdTagTiledTopologyV2, block);
  return EFI_NOT_FOUND;
}

}  // namespace

BOOLEAN DecodeTiledTopology(const UINT8* b, UINTN length, TileIdentity* tile) {
  // Checked before anything is written, so a FALSE return leaves `*tile` as it was.
  if (b == nullptr || tile == nullptr || length < kTiledTopologyBlockSize) return FALSE;
  MemSet(tile, sizeof(*tile), 0);
  tile->Valid = kTileIdentityValid;
  tile->SingleEnclosure = (UINT8)(b[3] >> 7);
  tile->BehaviourCode2 = (b[3] & 7) == 2 ? 1 : 0;
  // Counts are 6 bits stored minus one, the upper two in b[6]: b[4] = 0x10 with b[6] = 0 means 2
  // tiles across and 1 down.
  tile->HorizontalTiles = (UINT8)((((b[6] >> 6) & 3) << 4 | (b[4] >> 4)) + 1);
  tile->VerticalTiles = (UINT8)((((b[6] >> 4) & 3) << 4 | (b[4] & 0x0F)) + 1);
  // Locations count from 0 and get no increment: b[5] = 0x10 is the second column, first row.
  tile->HorizontalLocation = (UINT8)(((b[6] >> 2) & 3) << 4 | (b[5] >> 4));
  tile->VerticalLocation = (UINT8)((b[6] & 3) << 4 | (b[5] & 0x0F));
  tile->TileWidthMinus1 = (UINT32)b[7] | ((UINT32)b[8] << 8);
  tile->TileHeightMinus1 = (UINT16)(b[9] | (b[10] << 8));
  tile->BezelByte = b[11];
  MemCopy(tile->VendorId, b + 16, sizeof(tile->VendorId));
  MemCopy(tile->ProductCode, b + 19, sizeof(tile->ProductCode));
  MemCopy(tile->SerialNumber, b + 21, sizeof(tile->SerialNumber));
  return TRUE;
}

VOID ParseTileTopology(DisplayOutput* output) {
  if (output == nullptr || output->Edid == nullptr) return;
  ByteSpan block = kEmptySpan;
  // Stays in force when there is no extension block to search or EdidState is neither of the two
  // handled below.
  EFI_STATUS status = EFI_NOT_FOUND;
  if (output->EdidState == kEdidStatePresent) {
    // Every extension block the EDID holds: an HDMI 2.1 sink's override block
    // may give more than byte 126 counts.
    for (UINT64 at = kEdidBlockSize; at + kEdidBlockSize <= output->EdidSize; at += kEdidBlockSize) {
      const UINT8* ext = output->Edid + at;
      if (ext[0] != kEdidExtensionTagDisplayId) continue;
      status = FindTopology(DisplayIdSectionOfExtension(ext), &block);
      // The first topology block found wins; later extensions are not examined.
      if (!EFI_ERROR(status)) break;
    }
  } else if (output->EdidState == kEdidStateDisplayIdOnly) {
    status = FindTopology(ByteSpan{output->Edid, output->EdidSize}, &block);
  }
  if (EFI_ERROR(status)) return;
  TileIdentity decoded;
  if (!DecodeTiledTopology(block.Data, block.Size, &decoded)) return;  // too short to hold the record
  TileIdentity* tile = nullptr;
  if (EFI_ERROR(PoolNewZeroed(&tile))) return;
  *tile = decoded;
  // The earlier record is freed only now, so each failure above keeps it.
  PoolFree(output->TileIdentity);
  output->TileIdentity = tile;
}
