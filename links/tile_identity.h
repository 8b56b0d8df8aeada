// The tile a display output shows of a tiled monitor, from the monitor's
// DisplayID tiled-display topology block, and the parse that builds it.
#pragma once
#include <stddef.h>

#include "outputs/display_output.h"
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

// Topology block tags of DisplayID 1.x and 2.0, and the bytes a block must
// hold (tag through serial number).
constexpr UINT8 kDisplayIdTagTiledTopologyV1 = 0x12;
constexpr UINT8 kDisplayIdTagTiledTopologyV2 = 0x28;
constexpr UINTN kTiledTopologyBlockSize = 25;

// The output's tile identity when it is valid, else NULL.
const TileIdentity* ValidTileIdentity(const DisplayOutput* output);

// Decodes a topology block (from its tag byte, `length` bytes). FALSE when
// the block is shorter than the record needs.
BOOLEAN DecodeTiledTopology(const UINT8* block, UINTN length, TileIdentity* tile);

// Looks for a tiled-display topology block in the output's DisplayID data
// (the DisplayID extensions among the EDID blocks held, or a DisplayID-only
// structure) and,
// when one is found, gives the output a new TileIdentity. Without memory the
// output is left without one.
VOID ParseTileTopology(DisplayOutput* output);
