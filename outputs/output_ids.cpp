/*
 * Translates between display indexes and output bits through two tables whose position is the
 * index and whose value is the bit, with hidden tiles reported as 0 so that they drop out of
 * masks.
 */
#include "outputs/output_ids.h"

namespace {

// External display index 0..7 -> output bit.
constexpr UINT16 kExternalBits[8] = {4, 64, 32, 16, 2, 1, 256, 512};
// Panel display index 0..1 -> output bit.
constexpr UINT16 kPanelBits[2] = {8, 128};
constexpr UINT16 kFirstPanelEntryBit = 8;

}  // namespace

UINT16 OutputBitOf(UINT64 acpiDisplayType, UINT64 displayIndex) {
  if (acpiDisplayType == kAcpiDisplayExternal && displayIndex < 8) return kExternalBits[displayIndex];
  if (acpiDisplayType == kAcpiDisplayInternalPanel && displayIndex < 2) return kPanelBits[displayIndex];
  return 0;
}

UINT64 ExternalDisplayIndexFromBit(UINT16 outputBit) {
  for (UINT64 i = 0; i < 8; ++i)
    if (kExternalBits[i] == outputBit) return i;
  return 0;
}

// Bit 8 gives 0; every other value, 128 and 0 included, gives 1.
UINT64 PanelDisplayIndexFromBit(UINT16 outputBit) { return outputBit == kFirstPanelEntryBit ? 0 : 1; }

UINT16 OutputBit(const DisplayOutput* output) {
  if (output == nullptr || output->HiddenTile) return 0;
  return OutputBitOf(output->AcpiDisplayType, output->DisplayIndex);
}
