// Display detection and configuration: which outputs are probed, tile
// pairing in both list orders, child records from the display combinations,
// reconciliation after a re-detection, the fallback output, the retry
// period, and release with every allocation of detection failing in turn.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/protocol_guids.h"
#include "config_table/config_table.h"
#include "config_table/port_records.h"
#include "edid/tile_identity.h"
#include "outputs/child_records.h"
#include "outputs/configured_outputs.h"
#include "outputs/detection.h"
#include "outputs/output_ids.h"
#include "outputs/output_probe.h"
#include "outputs/output_records.h"
#include "outputs/outputs_fixture.h"
#include "sim/display/detection_counter_model.h"
#include "sim/display/i2c_controller_model.h"
#include "sim/machine/display_hookup.h"
#include "sim/rom/option_rom.h"
#include "state/display_child.h"
#include "state/driver_state.h"
#include "support/driver_rig.h"
#include "support/real_edids.h"

namespace {

using nlohmann::json;
using outputs_test::addEntry;
using outputs_test::listOutputs;
using outputs_test::TableBuilder;
using Bytes = std::vector<uint8_t>;

// The device word of a table entry decides which outputs the connector gets. With the first value,
// the probe test below expects three detection results for one entry: DP, HDMI and DVI.
constexpr uint16_t kDeviceDpHdmiDvi = 0x60D6, kDeviceHdmiDvi = 0x60D2, kDeviceDp = 0x4846;

// Tests call start(), then load(), and only then the driver's build and detect functions. Where
// one test starts several machines, it calls ReleaseOutputs() before the next start().
class DetectionTest : public support::RigTest {
 protected:
  // The destructor body runs before payload_ and the base fixture are destroyed, so the outputs
  // are released while the table bytes and the rig still exist.
  ~DetectionTest() override { ReleaseOutputs(); }

  void start(const json& attach) {
    support::RigConfig config;
    config.scenario = json{{"ports", {{"attach", attach}}}};
    config.displayCorePowered = true;
    build(config);
    gDriver.core.PlatformVariant = 1;
    gDriver.core.Clock.BootCoreClockMHz = 652;
  }
  void load(const TableBuilder& builder) { outputs_test::LoadTable(builder, &payload_); }
  // Writes a 16-bit count at offset 0, then four bytes per pair: pair 0 at offsets 2 and 4, pair 1
  // at 6 and 8. Each half is an output bit, and 0 leaves that half unused. An empty list writes
  // just a zero count.
  static void combinations(TableBuilder& t, const std::vector<std::pair<uint16_t, uint16_t>>& list) {
    t.set16(253, 0, uint16_t(list.size()));
    for (size_t i = 0; i < list.size(); ++i) {
      t.set16(253, 2 + 4 * i, list[i].first);
      t.set16(253, 4 + 4 * i, list[i].second);
    }
  }
  // The pointers refer to the live list entries, so they go stale once the outputs are released.
  // Tests fetch the list again after each change.
  std::vector<DisplayOutput*> detected() { return listOutputs(&gDriver.outputs.DetectedOutputList); }
  // Walks the circular list until it is back at the head, so an empty list gives an empty vector.
  // The result keeps list order, which the tests rely on when they index it.
  std::vector<DisplayChild*> children() {
    std::vector<DisplayChild*> out;
    LIST_ENTRY* head = ListHead(&gDriver.outputs.DisplayChildList);
    for (LIST_ENTRY* n = head->ForwardLink; n != head; n = n->ForwardLink)
      out.push_back(CHECKED_CONTAINER_OF(n, DisplayChild, Link, kDisplayChildSignature));
    return out;
  }
  size_t i2cTransfersOn(unsigned pin) {
    size_t n = 0;
    // The comparison adds 1 for a transfer on the wanted pin pair and 0 for one on another pair.
    for (const auto& t : controller().displays().i2c().log()) n += t.pin_pair == pin;
    return n;
  }

  // Held by the fixture and not by load(), so that the table bytes outlive the call that built
  // them.
  Bytes payload_;
};

json Attach(int port, const char* kind, const json& display) {
  return {{"port", port}, {"kind", kind}, {"display", display}};
}
const json kDpMonitor = {{"kind", "dp"}, {"edid", {{"file", "406-ele-dp-1920x1080.bin"}}}};
// The 225 MHz limit comes back as 225000 kHz in the probe test, as the cap on the HDMI output's
// pixel clock.
const json kAdaptorMonitor = {{"kind", "hdmi"},
                              {"edid", {{"file", "418-onn-hdmi-1920x1080.bin"}}},
                              {"dual_mode", {{"type", 2}, {"max_tmds_mhz", 225}}}};

TEST_F(DetectionTest, AFoundOutputOfAConnectorEndsTheProbesOfItsOtherKinds) {
  REQUIRE_REAL_EDIDS();
  struct Case {
    const char* name;
    json attach;
    uint32_t kind;
    size_t ddcTransfers;  // on the connector's DDC pins
  };
  const Case cases[] = {
      {"DisplayPort sink: HDMI and DVI are not probed", json::array({Attach(2, "dp", kDpMonitor)}), kOutputKindDp, 0},
      {"dual-mode adaptor: DP fails, HDMI is probed", json::array({Attach(2, "hdmi", kAdaptorMonitor)}),
       kOutputKindHdmi, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.attach);
    TableBuilder t;
    addEntry(t, 0, kDeviceDpHdmiDvi, 64, 2, 0x20, 3);
    load(t);
    BuildConfiguredOutputs();
    DetectOutputs(0);
    ASSERT_EQ(detected().size(), 1u);
    EXPECT_EQ(detected()[0]->OutputKind, c.kind);
    const OutputsState& s = gDriver.outputs;
    ASSERT_EQ(s.DetectionCount, 3u);
    EXPECT_TRUE(s.Detection[0].Probed);
    EXPECT_EQ(bool(s.Detection[1].Probed), c.kind == kOutputKindHdmi);
    EXPECT_FALSE(s.Detection[2].Probed) << "DVI after a found output of its connector";
    if (c.ddcTransfers == 0) {
      EXPECT_EQ(i2cTransfersOn(3), 0u);
    } else {
      EXPECT_GT(i2cTransfersOn(3), 0u);
      // The adaptor's 225 MHz caps the HDMI output.
      EXPECT_EQ(s.Detection[1].MaxPixelClockKHz, 225000u);
      EXPECT_EQ(MaxPixelClock(detected()[0]), 225000u);
    }
    ReleaseOutputs();
  }
}

// ---------------------------------------------------------------- tiles
struct TileSpec {
  uint32_t port;
  uint8_t x, y, behaviour;
};

// Covers the pairing alone: no hardware is simulated, and the detected list is filled by hand with
// outputs that look like tiles.
class TileTest : public support::RigTest {
 protected:
  void SetUp() override { build(support::RigConfig{support::Hardware::kNone}); }
  void TearDown() override { ReleaseDetectedOutputs(); }

  // Adds one tile of a monitor two tiles wide and one high. The output, its EDID and its tile
  // identity are separate pool allocations, because releasing the output frees them too. Unless a
  // test passes another serial, all tiles seem to belong to the same monitor.
  DisplayOutput* add(const TileSpec& s, uint32_t serial = 7) {
    DisplayOutput* o = nullptr;
    EXPECT_EQ(PoolAllocateZero(sizeof(DisplayOutput), reinterpret_cast<VOID**>(&o)), EFI_SUCCESS);
    o->Signature = kDisplayOutputSignature;
    o->OutputKind = kOutputKindDp;
    o->AcpiDisplayType = kAcpiDisplayExternal;
    o->PortNumber = s.port;
    // The index follows the port, so tiles on different ports get different output bits.
    o->DisplayIndex = s.port;
    EXPECT_EQ(PoolAllocateZero(128, reinterpret_cast<VOID**>(&o->Edid)), EFI_SUCCESS);
    o->EdidSize = 128;
    o->EdidState = 1;
    // Byte 12 is the lowest byte of the serial number in an EDID. The rest of the block stays
    // zero, so this byte alone tells two monitors apart.
    o->Edid[12] = uint8_t(serial);
    TileIdentity* tile = nullptr;
    EXPECT_EQ(PoolAllocateZero(sizeof(TileIdentity), reinterpret_cast<VOID**>(&tile)), EFI_SUCCESS);
    tile->Valid = 1;
    tile->SingleEnclosure = 1;
    tile->BehaviourCode2 = s.behaviour;
    tile->HorizontalTiles = 2;
    tile->VerticalTiles = 1;
    tile->HorizontalLocation = s.x;
    tile->VerticalLocation = s.y;
    tile->VendorId[0] = 'S';
    tile->SerialNumber[0] = 1;
    o->TileIdentity = tile;
    // Appending at the tail makes the order of add() calls the list order, which the tests vary on
    // purpose.
    InsertTailList(ListHead(&gDriver.outputs.DetectedOutputList), &o->Link);
    return o;
  }
};

// With equal behaviour codes the tile at (0,0) becomes master, whichever comes first in the list.
// When just one tile has behaviour 1, that tile is master even at (1,0), as the last case shows.
TEST_F(TileTest, ExactlyOneMasterAndOneHiddenTileInEitherOrder) {
  struct Case {
    const char* name;
    TileSpec first, second;
    uint8_t firstHidden, firstMaster, secondHidden, secondMaster;
  };
  const Case cases[] = {
      {"(0,0) then (1,0), behaviour 0", {0, 0, 0, 0}, {1, 1, 0, 0}, 0, 1, 1, 0},
      {"(1,0) then (0,0), behaviour 0: the master stays shown", {0, 1, 0, 0}, {1, 0, 0, 0}, 1, 0, 0, 1},
      {"both behaviour 1, (1,0) first", {0, 1, 0, 1}, {1, 0, 0, 1}, 1, 0, 0, 1},
      {"only the second scales one tile", {0, 0, 0, 0}, {1, 1, 0, 1}, 1, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The machine is shared by all cases, so the previous pair has to leave the list before two
    // new tiles are added.
    ReleaseDetectedOutputs();
    DisplayOutput* a = add(c.first);
    DisplayOutput* b = add(c.second);
    PairTiledOutputs();
    EXPECT_EQ(a->HiddenTile, c.firstHidden);
    EXPECT_EQ(a->TileMaster, c.firstMaster);
    EXPECT_EQ(b->HiddenTile, c.secondHidden);
    EXPECT_EQ(b->TileMaster, c.secondMaster);
    DisplayOutput* master = c.firstMaster ? a : b;
    EXPECT_EQ(master->TilePartner, c.firstMaster ? b : a);
    // The hidden tile adds no bit of its own: a pair counts as one display, under its master's
    // port.
    EXPECT_EQ(DetectedMask(), OutputBitOf(kAcpiDisplayExternal, master->PortNumber));
  }
}

// Each case breaks one condition for pairing. The first has matching locations and different ports
// but serial 8 against 7; the second has the same serial, but both tiles sit on port 0.
TEST_F(TileTest, TilesOfDifferentMonitorsOrOnePortAreNotPaired) {
  struct Case {
    const char* name;
    TileSpec second;
    uint32_t secondSerial;
  };
  for (const Case& c : {Case{"other EDID serial", {1, 1, 0, 0}, 8}, Case{"same port", {0, 1, 0, 0}, 7}}) {
    SCOPED_TRACE(c.name);
    ReleaseDetectedOutputs();
    DisplayOutput* a = add({0, 0, 0, 0});
    DisplayOutput* b = add(c.second, c.secondSerial);
    PairTiledOutputs();
    EXPECT_EQ(a->TileMaster, 0);
    EXPECT_EQ(b->TileMaster, 0);
    EXPECT_EQ(a->HiddenTile, 1) << "an unpaired tile of behaviour 0";
    EXPECT_EQ(b->HiddenTile, 1);
  }
}

// The copy must be deep. If it shared the partner, releasing the detected list would leave the
// copy pointing at freed memory.
TEST_F(TileTest, ACopiedMasterKeepsAPartnerOfItsOwn) {
  DisplayOutput* a = add({0, 0, 0, 0});
  add({1, 1, 0, 0});
  PairTiledOutputs();
  DisplayOutput* copy = CopyOutput(a);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->TilePartner, nullptr);
  EXPECT_NE(copy->TilePartner, a->TilePartner);
  ReleaseDetectedOutputs();
  // The listed outputs are gone; the copy's partner is still its own.
  EXPECT_EQ(copy->TilePartner->PortNumber, 1u);
  // The back reference has to name the field inside the copy, since the original master that held
  // the first one has been released.
  EXPECT_EQ(copy->TilePartner->TilePartnerBackReference, &copy->TilePartner);
  // The copy is in no list, so TearDown would not release it.
  ReleaseOutput(copy);
}

// ---------------------------------------------------------------- child records
class ChildRecordTest : public DetectionTest {
 protected:
  void SetUp() override { start(json::array()); }
  // Adds an output without EDID or kind record, enough for building child records. The index
  // selects the output bit that the combinations are matched against.
  DisplayOutput* addDetected(uint32_t kind, uint32_t port, uint64_t index) {
    DisplayOutput* o = nullptr;
    EXPECT_EQ(PoolAllocateZero(sizeof(DisplayOutput), reinterpret_cast<VOID**>(&o)), EFI_SUCCESS);
    o->Signature = kDisplayOutputSignature;
    o->OutputKind = kind;
    o->AcpiDisplayType = kAcpiDisplayExternal;
    o->PortNumber = port;
    o->DisplayIndex = index;
    InsertTailList(ListHead(&gDriver.outputs.DetectedOutputList), &o->Link);
    return o;
  }
  void table(const std::vector<std::pair<uint16_t, uint16_t>>& list) {
    TableBuilder t;
    addEntry(t, 0, kDeviceHdmiDvi, 4, 1, 0x10, 2);
    combinations(t, list);
    load(t);
  }
};

// A combination gives a child only if all of its non-zero bits are detected. (4, 64) with just 64
// present matches nothing, so the result is the same as with an empty list: one child per detected
// output. Once a combination matches, outputs outside it get no child: in the first case 64 is
// left out.
TEST_F(ChildRecordTest, CombinationsGiveTheChildRecords) {
  using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;
  struct Case {
    const char* name;
    Pairs combos;
    std::vector<uint64_t> indices;  // detected external outputs (index 0 -> bit 4, 1 -> bit 64)
    std::vector<std::vector<uint16_t>> expected;  // bits of each child's outputs
  };
  const Case cases[] = {
      {"(4, 0) with 4 and 64 detected: bit 4 only", {{4, 0}}, {0, 1}, {{4}}},
      {"(4, 64) with only 64: one child per detected output", {{4, 64}}, {1}, {{64}}},
      {"(4, 64) with both: a clone pair", {{4, 64}}, {0, 1}, {{4, 64}}},
      {"(0, 0) skipped, (64, 0) matches", {{0, 0}, {64, 0}}, {0, 1}, {{64}}},
      {"no combinations: one child per detected output", {}, {0, 1}, {{4}, {64}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the children and detected outputs of the previous case, so that the record count
    // below belongs to this case alone.
    ReleaseOutputs();
    table(c.combos);
    for (uint64_t i : c.indices) addDetected(kOutputKindDp, uint32_t(2 + i), i);
    BuildChildRecords(ListHead(&gDriver.outputs.DisplayChildList));
    const auto records = children();
    ASSERT_EQ(records.size(), c.expected.size());
    for (size_t i = 0; i < records.size(); ++i) {
      const OutputPair* pair = records[i]->Pair;
      ASSERT_NE(pair, nullptr);
      // Building the records installs nothing yet, so no child has a handle.
      EXPECT_EQ(records[i]->Handle, nullptr);
      EXPECT_EQ(pair->PairKind, c.expected[i].size() == 2 ? kPairClone : kPairSingle);
      EXPECT_EQ(OutputBit(pair->First), c.expected[i][0]);
      if (c.expected[i].size() == 2) {
        EXPECT_EQ(OutputBit(pair->Second), c.expected[i][1]);
      }
      EXPECT_NE(pair->First, detected()[0]) << "pairs hold copies";
    }
  }
}

// Three displays give three records, and the middle one is on screen. After a re-detection that
// finds one HDMI display, the shown record must survive at the same address with the new output,
// while the other two go.
TEST_F(ChildRecordTest, ReconcileKeepsTheShownChildAndReleasesTheSurplus) {
  table({});
  addDetected(kOutputKindDp, 2, 0);
  addDetected(kOutputKindDp, 3, 1);
  addDetected(kOutputKindHdmi, 1, 2);
  BuildChildRecords(ListHead(&gDriver.outputs.DisplayChildList));
  ASSERT_EQ(children().size(), 3u);
  // The second record is shown: its handle carries the Graphics Output Protocol.
  static int gop = 0;
  // A null handle makes InstallProtocolInterface create a new one and return it here.
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(rig().bootServices()->InstallProtocolInterface(&handle, &guids::GraphicsOutput, EFI_NATIVE_INTERFACE,
                                                           &gop),
            EFI_SUCCESS);
  DisplayChild* shown = children()[1];
  shown->Handle = handle;

  // The children survive this because their pairs hold copies of the outputs, not the list entries
  // themselves.
  ReleaseDetectedOutputs();
  addDetected(kOutputKindHdmi, 1, 2);  // re-detection finds one display
  ReconcileChildRecords();
  const auto records = children();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], shown) << "updated in place";
  EXPECT_EQ(records[0]->Handle, handle);
  EXPECT_EQ(records[0]->Pair->First->OutputKind, kOutputKindHdmi);
  EXPECT_NE(records[0]->NameTable, nullptr) << "named again";
  // Cleared before the protocol is uninstalled, so that the fixture's release does not work on a
  // handle that no longer exists.
  shown->Handle = nullptr;
  ASSERT_EQ(rig().bootServices()->UninstallProtocolInterface(handle, &guids::GraphicsOutput, &gop), EFI_SUCCESS);
}

// The detected list holds a DP output before the first call and a single DVI output after it, so
// the fallback takes the place of what was listed. The second half runs without configured outputs
// and expects one built from fixed values.
TEST_F(ChildRecordTest, FallbackOutputIsTheFirstDviOrABuiltOne) {
  table({});
  BuildConfiguredOutputs();  // HDMI and DVI on port 1
  addDetected(kOutputKindDp, 2, 0);
  AddFallbackOutput();
  ASSERT_EQ(detected().size(), 1u);
  DisplayOutput* dvi = detected()[0];
  EXPECT_EQ(dvi->OutputKind, kOutputKindDvi);
  EXPECT_EQ(dvi->PortNumber, 1u);
  EXPECT_EQ(dvi->Edid, nullptr);
  // The state is 1 although there is no EDID, so code that needs the data has to test the pointer
  // as well.
  EXPECT_EQ(dvi->EdidState, 1u);
  EXPECT_EQ(static_cast<PortRecord*>(dvi->KindRecord)->FixedBitsPerPixel, 24u);

  // This drops the configured outputs too, which leaves the next call no DVI to copy.
  ReleaseOutputs();
  AddFallbackOutput();  // no configured DVI
  ASSERT_EQ(detected().size(), 1u);
  const DisplayOutput* built = detected()[0];
  EXPECT_EQ(built->OutputKind, kOutputKindDvi);
  EXPECT_EQ(built->PortNumber, 1u);
  EXPECT_EQ(built->DisplayIndex, 0u);
  EXPECT_EQ(static_cast<PortRecord*>(built->KindRecord)->DdcPin, 2);
  EXPECT_EQ(static_cast<PortRecord*>(built->KindRecord)->FixedBitsPerPixel, 24u);
}

// ---------------------------------------------------------------- retry and release
TEST_F(DetectionTest, RetryPeriodRepeatsPassesUntilTheCounterReachesIt) {
  // Nothing is attached, so no pass can succeed and the time limit alone ends the detection.
  start(json::array());
  TableBuilder t(250);
  addEntry(t, 0, kDeviceDp, 64, 2, 0x20, 3);
  t.set8(2, outputs_test::entryOffset(0, 33), 0x01);  // connector flag A
  t.set8(1, 5, 5);                                     // wait 5 x 100 ms
  load(t);
  BuildConfiguredOutputs();
  const uint32_t period = DetectionRetryPeriod();
  // Five units of 100 ms are 500,000 µs.
  EXPECT_EQ(period, 500000u);
  const uint64_t t0 = rig().now();
  DetectOutputs(period);
  EXPECT_TRUE(detected().empty());
  EXPECT_GT(gDriver.outputs.DetectionPasses, 1u);
  EXPECT_GE(rig().reg(sim::DetectionCounterModel::kCounter), 500000u);
  EXPECT_GE(rig().now() - t0, 500000u);
  // Together with the check above, this limits the overrun to less than 20 ms: the wait ends soon
  // after the counter reaches the period.
  EXPECT_LT(rig().now() - t0, 520000u);

  // A display already lit by firmware (record bit 24) ends the wait.
  bus().poke(0x4F060, 1u << 24);
  EXPECT_EQ(DetectionRetryPeriod(), 0u);
}

TEST_F(DetectionTest, ReleaseLeavesNothingWithEveryDetectionAllocationFailingInTurn) {
  REQUIRE_REAL_EDIDS();
  const json attach = json::array({Attach(1, "hdmi", {{"kind", "hdmi"}, {"edid", {{"file", "417-gbt-hdmi-1920x1080.bin"}}}}),
                                   Attach(2, "dp", kDpMonitor)});
  auto configure = [&]() {
    TableBuilder t;
    addEntry(t, 0, kDeviceHdmiDvi, 4, 1, 0x10, 2);
    addEntry(t, 1, kDeviceDpHdmiDvi, 64, 2, 0x20, 3);
    t.set8(1, 1, 0x01);  // fallback output
    combinations(t, {{4, 0}, {64, 0}, {4, 64}});
    load(t);
    ConfigureDisplays();
  };
  start(attach);
  const uint64_t before = allocations();
  configure();
  const uint64_t total = allocations() - before;
  ASSERT_EQ(children().size(), 3u);
  ReleaseOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
  ASSERT_GT(total, 10u);
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    start(attach);
    failAllocation(n);
    configure();
    ReleaseOutputs();
    EXPECT_EQ(liveBlocks(), 0u);
    EXPECT_EQ(rig().freeErrors(), 0u);
  }
}

}  // namespace
