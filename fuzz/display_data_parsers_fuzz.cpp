// Display-controlled bytes through the pure decoders: the timing choice over
// EDID and DisplayID data (DisplayID timings, descriptors, established and
// standard timings), the DisplayID block search, tile topology, HDMI Forum
// extraction, the mode list built from the result, the segmented-EDID
// completion and a panel EDID synthesized from a hostile timing record. The
// display data is held in a buffer of exactly its size, so any read past it
// is caught; every allocation must be released.
//
// Input: byte 0 selects the output (kind, tile role, segments, variant),
// byte 1 the data kind and segment overlap, bytes 2..29 a board timing
// record, the rest the display's data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "config_table/panel_records.h"
#include "config_table/panel_timing.h"
#include "config_table/port_records.h"
#include "edid/displayid.h"
#include "edid/hdmi_forum.h"
#include "edid/panel_edid.h"
#include "edid/tile_identity.h"
#include "fuzz/fuzz_pool.h"
#include "modeset/mode_list.h"
#include "modeset/timing_choice.h"
#include "state/block_index.h"
#include "state/display_output.h"
#include "state/driver_state.h"

namespace {

using fuzzpool::Allocate;
using fuzzpool::Free;
using fuzzpool::gLive;

// Block 20 with two board modes for every output.
const uint8_t kModeBlock[3 + 2 + 2 * 28] = {20, 58, 0, 2, 0,
                                            0x04, 0, 0x56, 0x05, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                            0x04, 0, 0xA0, 0x05, 0x84, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

void Prepare(EFI_BOOT_SERVICES* bs, uint8_t selector) {
  ResetDriverState();
  gDriver.firmware.BootServices = bs;
  gDriver.firmware.BootServicesCopy = bs;
  gDriver.core.PlatformVariant = (selector & 0x80) ? 1 : 2;
  gDriver.core.Clock.BootCoreClockMHz = 652;
  gDriver.core.GraphicsMemory.FramebufferSizeMiB = 64;
  gDriver.config.TableVersion = 250;
  gDriver.config.Table = kModeBlock;
  gDriver.config.Index.Block[kSlotModeList] = kModeBlock;
  gDriver.config.Index.DataSize[kSlotModeList] = sizeof(kModeBlock) - 3;
}

constexpr uint32_t kKinds[] = {kOutputKindEdp, kOutputKindHdmi, kOutputKindDp, kOutputKindDvi, kOutputKindDsi};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EFI_BOOT_SERVICES bs = [] {
    EFI_BOOT_SERVICES b{};
    b.AllocatePool = &Allocate;
    b.FreePool = &Free;
    return b;
  }();
  if (size < 2 + kPanelTimingRecordSize) return 0;
  const uint8_t selector = data[0], mode = data[1];
  Prepare(&bs, selector);
  const uint8_t* record = data + 2;
  const uint8_t* display = record + kPanelTimingRecordSize;
  const size_t displaySize = size - 2 - kPanelTimingRecordSize;

  PortRecord port{};
  port.LinkRate = 30;
  port.SinkLaneCaps = 4;
  port.FixedBitsPerPixel = 24;
  PanelRecord panel{};
  panel.BitsPerPixel = 24;
  panel.SegmentedPanel = (selector & 0x20) ? 1 : 0;
  panel.SegmentCount = (selector >> 2) & 3;
  panel.SegmentOverlap = mode >> 4;
  DisplayOutput output{};
  output.Signature = kDisplayOutputSignature;
  output.OutputKind = kKinds[(selector & 3) + ((selector & 0x40) ? 1 : 0)];
  const bool isPanel = output.OutputKind == kOutputKindEdp || output.OutputKind == kOutputKindDsi;
  output.AcpiDisplayType = isPanel ? kAcpiDisplayInternalPanel : kAcpiDisplayExternal;
  output.KindRecord = isPanel ? (VOID*)&panel : (VOID*)&port;
  output.KindRecordSize = isPanel ? sizeof(panel) : sizeof(port);
  output.EdidState = (mode & 1) ? kEdidStateDisplayIdOnly : kEdidStatePresent;
  output.TileMaster = (selector & 0x10) ? 1 : 0;
  output.HiddenTile = (mode & 2) ? 1 : 0;
  ApplyPanelTiming(record, &output.Timing);
  if (displaySize != 0) {
    Allocate(EfiBootServicesData, displaySize, (VOID**)&output.Edid);
    std::memcpy(output.Edid, display, displaySize);
    output.EdidSize = (UINT32)displaySize;
  }

  ParseTileTopology(&output);
  ExtractHdmiForumCapabilities(&output);
  for (UINT8 tag : {kDisplayIdTagTypeI, kDisplayIdTagVesaTimings, kDisplayIdTagTiledTopologyV1}) {
    ByteSpan block = kEmptySpan;
    if (!EFI_ERROR(DisplayIdFindBlock(ByteSpan{output.Edid, output.EdidSize}, tag, &block)) &&
        (block.Data < output.Edid || block.Data + block.Size > output.Edid + output.EdidSize))
      std::abort();  // a block outside the data it was found in
  }
  if (output.Edid != nullptr) CompleteSegmentedEdid(&panel, output.Edid, output.EdidSize);

  // A tiled pair: the output and a copy of it as its partner.
  DisplayOutput partner = output;
  output.TilePartner = &partner;
  OutputPair pair{};
  pair.First = &output;
  if (!EFI_ERROR(BuildModeList(&pair)) || pair.ModeList != nullptr) {
    for (UINT32 i = 0; i < pair.ModeCount; ++i)
      if (pair.ModeList[i].Width == 0 || pair.ModeList[i].Height == 0) std::abort();
    ReleaseModeList(&pair);
  }

  // A panel EDID from the (hostile) board timing, then parsed back.
  ApplyPanelTiming(record, &output.Timing);
  output.TilePartner = nullptr;
  if (!EFI_ERROR(SynthesizePanelEdid(&output))) {
    (VOID) ChooseTiming(&output);
    ParseTileTopology(&output);
  }
  if (output.Edid != nullptr) Free(output.Edid);
  if (output.TileIdentity != nullptr) Free(output.TileIdentity);
  if (!gLive.empty()) std::abort();  // leaked
  return 0;
}
