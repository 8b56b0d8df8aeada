// The tile a display output shows of a tiled monitor, from the monitor's
// DisplayID tiled-display topology block, and the parse that builds it.
#pragma once
#include "state/display_output.h"
#include "state/tile_identity.h"
#include "uefi/uefi.h"


// Topology block tags of DisplayID 1.x and 2.0, and the bytes a block must
// hold (tag through serial number).
constexpr UINT8 kDisplayIdTagTiledTopologyV1 = 0x12;
constexpr UINT8 kDisplayIdTagTiledTopologyV2 = 0x28;
constexpr UINTN kTiledTopologyBlockSize = 25;


// Decodes a topology block (from its tag byte, `length` bytes). FALSE when
// the block is shorter than the record needs.
BOOLEAN DecodeTiledTopology(const UINT8* block, UINTN length, TileIdentity* tile);

// Looks for a tiled-display topology block in the output's DisplayID data
// (the DisplayID extensions among the EDID blocks held, or a DisplayID-only
// structure) and,
// when one is found, gives the output a new TileIdentity. Without memory the
// output is left without one.
VOID ParseTileTopology(DisplayOutput* output);
