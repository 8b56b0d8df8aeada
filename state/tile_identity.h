// The tile a display output shows of a tiled monitor, as built from the
// monitor's DisplayID tiled-display topology block.
#pragma once
#include <stddef.h>

#include "state/display_output.h"
#include "uefi/uefi.h"

struct TileIdentity {
  UINT8 Valid;             // kTileIdentityValid
  UINT8 SingleEnclosure;   // topology byte 3 bit 7
  UINT8 BehaviourCode2;    // topology byte 3 bits 2..0 equal 2
  UINT8 HorizontalTiles;   // tile count
  UINT8 VerticalTiles;
  UINT8 HorizontalLocation;
  UINT8 VerticalLocation;
  UINT8 Reserved7;
  UINT32 TileWidthMinus1;
  UINT16 TileHeightMinus1;
  UINT16 Reserved14;
  UINT8 BezelByte;  // topology byte 11
  UINT8 VendorId[3];
  UINT8 ProductCode[2];
  UINT8 SerialNumber[4];
  UINT16 Reserved26;
};
static_assert(sizeof(TileIdentity) == kTileIdentitySize, "TileIdentity is a 28-byte record");
static_assert(offsetof(TileIdentity, TileWidthMinus1) == 8 && offsetof(TileIdentity, TileHeightMinus1) == 12 &&
                  offsetof(TileIdentity, BezelByte) == 16 && offsetof(TileIdentity, VendorId) == 17 &&
                  offsetof(TileIdentity, ProductCode) == 20 && offsetof(TileIdentity, SerialNumber) == 22,
              "TileIdentity field offsets");

// The output's tile identity when it is valid, else NULL.
inline const TileIdentity* ValidTileIdentity(const DisplayOutput* output) {
  if (output == nullptr || output->TileIdentity == nullptr || output->TileIdentity->Valid != kTileIdentityValid)
    return nullptr;
  return output->TileIdentity;
}
