// Probe "config_table" (after Start): the table the driver loaded from the
// option ROM, its blocks, and what became of the container verification.
#include "config_table/config_table.h"
#include "config_table/rom_image_search.h"
#include "tools/gopsim/driver_view.h"
#include "tools/gopsim/probes.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {

// Ids without a case fall through to "unknown", so a block is still listed by its number.
const char* BlockName(UINT8 id) {
  switch (id) {
    case kBlockIdFeature: return "features";
    case kBlockIdChildDevice: return "child devices";
    case kBlockIdModeList: return "mode list";
    case kBlockIdEdp: return "eDP";
    case kBlockIdPanelSelect: return "panel select";
    case kBlockIdPanelIdentity: return "panel identity";
    case kBlockIdBacklight: return "backlight";
    case kBlockId51: return "block 51";
    case kBlockIdDsiConfig: return "DSI configuration";
    case kBlockIdDsiSequence: return "DSI sequences";
    case kBlockIdDscParameter: return "compression parameters";
    case kBlockIdTiming: return "timings";
    case kBlockIdDisplayCombination: return "display combinations";
  }
  return "unknown";
}

// The loader verifies only once it has found both images.
bool BothImagesPresent(const sim::Machine& machine) {
  // Repeats the search on the machine's option ROM with SearchRomImages. Only the two statuses
  // count; match is overwritten by the second search and then discarded.
  const auto rom = machine.optionRom();
  RomImageMatch match = {};
  return !EFI_ERROR(SearchRomImages(rom.data(), rom.size(), kRomCodeTypeSignedContainer, kSignedContainerSignature,
                                    sizeof(kSignedContainerSignature), &match)) &&
         !EFI_ERROR(SearchRomImages(rom.data(), rom.size(), kRomCodeTypeConfigImage, kConfigImageSignature,
                                    sizeof(kConfigImageSignature), &match));
}

}  // namespace

void probeConfigTable(ProbeContext& context, nlohmann::ordered_json& s) {
  const ConfigTableState& c = driver_view::Config();
  // A null Table means nothing was loaded. The block index is read only when it is set, so
  // otherwise "blocks" is an empty array.
  const bool loaded = c.Table != nullptr;
  s["loaded"] = loaded;
  s["table_version"] = c.TableVersion;
  s["display_off"] = c.DisplayOff != FALSE;
  nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
  if (loaded) {
    for (UINT32 slot = 0; slot < kBlockSlotCount; ++slot) {
      const UINT8* block = c.Index.Block[slot];
      if (block == nullptr) continue;
      // The id is the block's own first byte, not the slot number; the size comes from the index,
      // which runs parallel to the block pointers.
      blocks.push_back({{"id", block[0]}, {"name", BlockName(block[0])}, {"data_size", c.Index.DataSize[slot]}});
    }
  }
  s["blocks"] = blocks;
  // Whether verification ran is inferred, not recorded: Start must have got at least as far as the
  // load step, and both images must be in the ROM.
  const bool ran = driver_view::Start().LastStep >= kStartLoadConfigTable && BothImagesPresent(context.machine);
  nlohmann::ordered_json v;
  v["ran"] = ran;
  // When it did not run, only "ran": false is reported, so that state fields never set by a
  // verification are not mistaken for its result.
  if (ran) {
    v["container_verified"] = c.ContainerVerified != FALSE;
    v["status"] = statusName(c.VerificationStatus);
    v["strict_verification"] = c.StrictVerification != FALSE;
  }
  s["verification"] = v;
  // All three conditions are needed: without a loaded table nothing was used, and without a
  // verification run an unset ContainerVerified says nothing about the container.
  if (loaded && ran && !c.ContainerVerified) {
    s["note"] = "used unverified: the container did not verify and verification is not strict";
  }
}

}  // namespace gopsim
