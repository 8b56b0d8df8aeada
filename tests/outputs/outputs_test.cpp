// Configured outputs built from child-device entries, the identifiers that
// name them, deep copies and release.
#include <gtest/gtest.h>

#include "config_table/panel_records.h"
#include "config_table/port_records.h"
#include "outputs/configured_outputs.h"
#include "outputs/output_ids.h"
#include "outputs/output_records.h"
#include "outputs_fixture.h"

namespace outputs_test {
namespace {

// Follows display outputs from creation to release. The configured tests fill a table, load it and
// call BuildConfiguredOutputs, which hangs the outputs on a list in gDriver that configured()
// walks. The copy and lookup tests make outputs by hand from the same counted pool, then compare
// what CopyOutput or FindDetectedOutputByBit hands back. Loading has to come before building, and
// outputs must be released before live blocks are expected to be zero. The identifier tests use
// plain values and need no machine.
std::vector<DisplayOutput*> configured() { return listOutputs(&gDriver.outputs.ConfiguredOutputList); }

struct DeviceTypeCase {
  const char* name;
  uint16_t deviceType;
  // Expected kinds in list order, since one child entry can give several outputs.
  std::vector<uint32_t> kinds;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of raw
// bytes.
void PrintTo(const DeviceTypeCase& c, std::ostream* os) { *os << c.name; }

class DeviceTypes : public OutputsTest, public ::testing::WithParamInterface<DeviceTypeCase> {};

TEST_P(DeviceTypes, CreateTheirOutputsInOrder) {
  const auto& c = GetParam();
  TableBuilder t;
  addEntry(t, 4, c.deviceType, 2, 2);  // entry 4 of 10: every entry is examined
  load(t);
  BuildConfiguredOutputs();
  auto outs = configured();
  // The other nine entries stay zero-filled, so their device type is 0 and they must add nothing.
  // The count therefore comes from entry 4 alone.
  ASSERT_EQ(outs.size(), c.kinds.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(outs[i]->Signature, RecordSignature("DDEV"));
    EXPECT_EQ(outs[i]->OutputKind, c.kinds[i]);
    EXPECT_EQ(outs[i]->PortNumber, 2u);
    const bool panel = c.kinds[i] == kOutputKindEdp || c.kinds[i] == kOutputKindDsi;
    EXPECT_EQ(outs[i]->AcpiDisplayType, panel ? 4u : 3u);
    // A panel reads the same bit through the panel mapping, where bit 2 gives index 1.
    EXPECT_EQ(outs[i]->DisplayIndex, panel ? 1u : 4u);  // output bit 2: external index 4
    EXPECT_EQ(outs[i]->KindRecordSize, panel ? sizeof(PanelRecord) : sizeof(PortRecord));
  }
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

// Adding 4 to 0x60D2 or 0x68D2 puts a DisplayPort output in front of the others. 0x60D7 differs
// from 0x60D6 only in its lowest bit yet must give nothing, so near matches do not count. The
// names become test name suffixes and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceTypes,
    ::testing::Values(DeviceTypeCase{"Dsi", 0x1400, {kOutputKindDsi}}, DeviceTypeCase{"Edp", 0x1806, {kOutputKindEdp}},
                      DeviceTypeCase{"Dp", 0x4846, {kOutputKindDp}},
                      DeviceTypeCase{"HdmiDvi", 0x60D2, {kOutputKindHdmi, kOutputKindDvi}},
                      DeviceTypeCase{"DpHdmiDvi", 0x60D6, {kOutputKindDp, kOutputKindHdmi, kOutputKindDvi}},
                      DeviceTypeCase{"DpOther", 0x68C6, {kOutputKindDp}}, DeviceTypeCase{"Dvi", 0x68D2, {kOutputKindDvi}},
                      DeviceTypeCase{"DpDvi", 0x68D6, {kOutputKindDp, kOutputKindDvi}},
                      DeviceTypeCase{"None", 0, {}}, DeviceTypeCase{"Unknown", 0x60D7, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputsTest, TenConnectorsOfThreeKindsGiveThirtyOutputs) {
  TableBuilder t;
  // The last two values, 8 and 3, name no external output, so their expected index falls back to
  // 0, the same index that bit 4 properly has.
  const uint16_t bits[10] = {1, 2, 4, 16, 32, 64, 256, 512, 8, 3};
  const uint8_t portCodes[10] = {1, 8, 9, 13, 16, 17, 20, 21, 23, 22};
  // Port codes do not map in numeric order: code 23 gives port 9, while code 22 gives port 0.
  const uint32_t ports[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
  const uint64_t indexes[10] = {5, 4, 0, 3, 2, 1, 6, 7, 0, 0};
  for (size_t j = 0; j < 10; ++j) addEntry(t, j, 0x60D6, bits[j], portCodes[j], 0x10);
  load(t);
  BuildConfiguredOutputs();
  auto outs = configured();
  ASSERT_EQ(outs.size(), 30u);
  const uint32_t kinds[3] = {kOutputKindDp, kOutputKindHdmi, kOutputKindDvi};
  // Each entry yields three neighbouring outputs, so i / 3 is the entry and i % 3 the kind. Output
  // 25 is entry 8 and kind 1: HDMI on port 9 with index 0.
  for (size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outs[i]->OutputKind, kinds[i % 3]);
    EXPECT_EQ(outs[i]->PortNumber, ports[i / 3]);
    EXPECT_EQ(outs[i]->DisplayIndex, indexes[i / 3]);
    EXPECT_NE(outs[i]->KindRecord, nullptr);
  }
  ReleaseConfiguredOutputs();
  EXPECT_TRUE(IsListEmpty(&gDriver.outputs.ConfiguredOutputList));
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(OutputsTest, WithoutATableNothingIsConfigured) {
  // No table has been loaded, so the builder must return before its first allocation. configured()
  // accepts a list head whose links are still null.
  BuildConfiguredOutputs();
  EXPECT_TRUE(configured().empty());
  EXPECT_EQ(allocations(), 0u);
}

TEST_F(OutputsTest, AFailedOutputAllocationStopsBuildingAndKeepsWhatWasMade) {
  TableBuilder t;
  for (size_t j = 0; j < 3; ++j) addEntry(t, j, 0x60D2, 4, 2);
  load(t);
  failAllocation(5);  // output, record, output, record, then the third output
  BuildConfiguredOutputs();
  // Both outputs come from entry 0, which uses allocations 1 to 4 for HDMI and DVI. Only one
  // allocation fails, so going on to later outputs would give more than two; without the failure
  // there would be six.
  EXPECT_EQ(configured().size(), 2u);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(OutputsTest, AFailedKindRecordLeavesTheOutputWithoutOne) {
  TableBuilder t;
  addEntry(t, 0, 0x4846, 4, 2);
  addEntry(t, 1, 0x4846, 64, 3);
  load(t);
  // The first allocation is the output of entry 0 and the second its kind record. Entry 1 must
  // still be built in full, unlike after a failed output allocation.
  failAllocation(2);
  BuildConfiguredOutputs();
  auto outs = configured();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0]->KindRecord, nullptr);
  EXPECT_EQ(outs[0]->KindRecordSize, 0u);
  EXPECT_NE(outs[1]->KindRecord, nullptr);
  ReleaseConfiguredOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

// ---------------------------------------------------------------- identifiers
TEST(OutputIds, ExternalBitsAndIndexesAreInverse) {
  // Display index -> output bit, as the combination masks name outputs.
  const uint16_t bitOfIndex[8] = {4, 64, 32, 16, 2, 1, 256, 512};
  // Each pair is checked both ways; index 1 gives bit 64, and bit 64 gives index 1 again.
  for (uint64_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OutputBitOf(kAcpiDisplayExternal, i), bitOfIndex[i]);
    EXPECT_EQ(ExternalDisplayIndexFromBit(bitOfIndex[i]), i);
  }
  EXPECT_EQ(OutputBitOf(kAcpiDisplayExternal, 8), 0);
  // Zero, combined bits, panel bits and bits past 512 all give index 0. A caller cannot tell this
  // fallback from a real bit 4 by the index alone.
  for (uint16_t other : {0, 3, 8, 128, 1024, 0xFFFF}) EXPECT_EQ(ExternalDisplayIndexFromBit(other), 0u) << other;
}

TEST(OutputIds, PanelBitsAndIndexes) {
  EXPECT_EQ(PanelDisplayIndexFromBit(8), 0u);
  EXPECT_EQ(PanelDisplayIndexFromBit(128), 1u);
  // Bit 2 is no panel bit but still gives index 1, so the panel mapping is not a strict inverse:
  // index 1 turns back into 128.
  EXPECT_EQ(PanelDisplayIndexFromBit(2), 1u);
  EXPECT_EQ(OutputBitOf(kAcpiDisplayInternalPanel, 0), 8);
  EXPECT_EQ(OutputBitOf(kAcpiDisplayInternalPanel, 1), 128);
  EXPECT_EQ(OutputBitOf(kAcpiDisplayInternalPanel, 2), 0);
  EXPECT_EQ(OutputBitOf(0, 0), 0);
}

TEST(OutputIds, OutputBitOfAHiddenTileIsZero) {
  DisplayOutput o{};
  o.AcpiDisplayType = kAcpiDisplayExternal;
  o.DisplayIndex = 1;
  EXPECT_EQ(OutputBit(&o), 64);
  // Type and index still name bit 64; only the hidden flag turns the answer to zero.
  o.HiddenTile = 1;
  EXPECT_EQ(OutputBit(&o), 0);
  EXPECT_EQ(OutputBit(nullptr), 0);
}

// ---------------------------------------------------------------- copies
class CopyTest : public OutputsTest {
 protected:
  // Makes a detached output that owns three pool buffers, each with a recognisable fill. The
  // caller must pass it to ReleaseOutput or put it on a list that gets released.
  DisplayOutput* makeOutput(bool validTile) {
    DisplayOutput* o = nullptr;
    EXPECT_EQ(bs_.AllocatePool(EfiBootServicesData, sizeof(DisplayOutput), reinterpret_cast<void**>(&o)),
              EFI_SUCCESS);
    // Pool memory arrives with undefined contents, and fields not set below, such as HiddenTile,
    // must read as zero.
    std::memset(o, 0, sizeof(*o));
    o->Signature = kDisplayOutputSignature;
    o->AcpiDisplayType = kAcpiDisplayExternal;
    o->OutputKind = kOutputKindDp;
    o->DisplayIndex = 2;
    o->Edid = poolCopy(Bytes(256, 0x5C));
    o->EdidSize = 256;
    o->EdidState = kEdidStatePresent;
    Bytes record(sizeof(PortRecord), 0);
    record[offsetof(PortRecord, AuxChannel)] = 0x30;
    o->KindRecord = poolCopy(record);
    o->KindRecordSize = sizeof(PortRecord);
    Bytes tile(kTileIdentitySize, 7);
    // The first byte decides whether CopyOutput treats the identity as valid; the remaining bytes
    // keep the value 7.
    tile[0] = validTile ? 1 : 0;
    o->TileIdentity = reinterpret_cast<TileIdentity*>(poolCopy(tile));
    return o;
  }
};

TEST_F(CopyTest, CopyOwnsItsEdidKindRecordAndTileIdentity) {
  DisplayOutput* source = makeOutput(true);
  DisplayOutput* copy = CopyOutput(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  ASSERT_NE(copy->Edid, nullptr);
  ASSERT_NE(copy->KindRecord, nullptr);
  ASSERT_NE(copy->TileIdentity, nullptr);
  EXPECT_NE(copy->Edid, source->Edid);
  EXPECT_NE(copy->KindRecord, source->KindRecord);
  EXPECT_NE(copy->TileIdentity, source->TileIdentity);
  EXPECT_EQ(copy->EdidSize, 256u);
  EXPECT_EQ(copy->DisplayIndex, 2u);
  // The source goes away; the copy keeps its contents.
  ReleaseOutput(source);
  EXPECT_EQ(copy->Edid[255], 0x5C);
  EXPECT_EQ(static_cast<PortRecord*>(copy->KindRecord)->AuxChannel, 0x30);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(copy->TileIdentity)[27], 7);
  ReleaseOutput(copy);
  EXPECT_EQ(liveBlocks(), 0u);
  // A buffer shared by source and copy would be freed twice and show up here, even with no live
  // blocks left.
  EXPECT_EQ(badFrees(), 0u);
}

TEST_F(CopyTest, AnInvalidTileIdentityIsNotCopied) {
  DisplayOutput* source = makeOutput(false);
  DisplayOutput* copy = CopyOutput(source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->TileIdentity, nullptr);
  ReleaseOutput(source);
  ReleaseOutput(copy);
  // Zero also shows that the source's own invalid identity was freed.
  EXPECT_EQ(liveBlocks(), 0u);
}

// A copy that lost its EDID or kind record would describe another display,
// so any refused buffer means no copy at all, and nothing of it is left.
TEST_F(CopyTest, AnyRefusedAllocationGivesNoCopy) {
  for (uint64_t failing = 1; failing <= 4; ++failing) {  // record, EDID, kind record, tile identity
    SCOPED_TRACE("allocation " + std::to_string(failing) + " refused");
    DisplayOutput* source = makeOutput(true);
    const uint64_t before = liveBlocks();
    failAllocation(failing);
    EXPECT_EQ(CopyOutput(source), nullptr);
    EXPECT_EQ(liveBlocks(), before);
    ReleaseOutput(source);
    EXPECT_EQ(liveBlocks(), 0u);
    EXPECT_EQ(badFrees(), 0u);
  }
}

TEST_F(OutputsTest, CopiesOfADsiPanelOwnTheirBuffersAndOutliveTheConfiguredOne) {
  TableBuilder t;
  addEntry(t, 0, 0x1400, 8, 21);
  t.block(kDsiConfig, 800);
  load(t);
  BuildConfiguredOutputs();
  DisplayOutput* configuredPanel = configured().at(0);
  DisplayOutput* copy = CopyOutput(configuredPanel);
  ASSERT_NE(copy, nullptr);
  auto* original = static_cast<PanelRecord*>(configuredPanel->KindRecord);
  auto* copied = static_cast<PanelRecord*>(copy->KindRecord);
  EXPECT_NE(copied, original);
  ASSERT_NE(original->DsiConfig, nullptr);
  ASSERT_NE(copied->DsiConfig, nullptr);
  EXPECT_NE(copied->DsiConfig, original->DsiConfig);
  EXPECT_NE(copied->DsiPowerDelays, original->DsiPowerDelays);
  // Taken before the release, since original and its buffers are gone afterwards.
  const std::vector<uint8_t> config(original->DsiConfig, original->DsiConfig + kDsiConfigSize);
  ReleaseConfiguredOutputs();
  // The copy still reads its own configuration after the source is gone.
  EXPECT_EQ(std::vector<uint8_t>(copied->DsiConfig, copied->DsiConfig + kDsiConfigSize), config);
  ReleaseOutput(copy);
  EXPECT_EQ(liveBlocks(), 0u);
  EXPECT_EQ(badFrees(), 0u);
}

// ---------------------------------------------------------------- detected lookup
class FindTest : public CopyTest {
 protected:
  // Appends to the detected list, which then owns the output; insertion order is list order.
  void addDetected(uint64_t acpi, uint64_t index, bool hidden) {
    DisplayOutput* o = makeOutput(false);
    o->AcpiDisplayType = acpi;
    o->DisplayIndex = index;
    o->HiddenTile = hidden;
    InsertTailList(ListHead(&gDriver.outputs.DetectedOutputList), &o->Link);
  }
};

TEST_F(FindTest, FindsTheFirstOutputWithTheWholeBit) {
  addDetected(kAcpiDisplayExternal, 0, false);     // bit 4
  addDetected(kAcpiDisplayInternalPanel, 1, true);  // bit 128, hidden tile
  addDetected(kAcpiDisplayExternal, 1, false);     // bit 64
  const size_t before = liveBlocks();

  struct Case {
    uint16_t bit;
    EFI_STATUS status;
    uint64_t index;
  };
  // The hidden panel is still found by 128, although OutputBit would give 0 for it. The mask 4 |
  // 64 is 68 and equals no single output's bit, and 8 would need panel index 0, which was not
  // added.
  for (const Case& c : {Case{4, EFI_SUCCESS, 0}, Case{128, EFI_SUCCESS, 1}, Case{64, EFI_SUCCESS, 1},
                        Case{4 | 64, EFI_NOT_FOUND, 0}, Case{8, EFI_NOT_FOUND, 0}}) {
    SCOPED_TRACE(c.bit);
    // A non-null start value proves that a failed lookup itself writes null.
    DisplayOutput* copy = reinterpret_cast<DisplayOutput*>(1);
    EXPECT_EQ(FindDetectedOutputByBit(c.bit, &copy), c.status);
    if (c.status == EFI_SUCCESS) {
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(OutputBitOf(copy->AcpiDisplayType, copy->DisplayIndex), c.bit);
      EXPECT_EQ(copy->DisplayIndex, c.index);
      ReleaseOutput(copy);
    } else {
      EXPECT_EQ(copy, nullptr);  // nothing handed out with a failure
    }
    EXPECT_EQ(liveBlocks(), before);
  }
  ReleaseDetectedOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(FindTest, EmptyListAndFailedCopy) {
  DisplayOutput* copy = nullptr;
  EXPECT_EQ(FindDetectedOutputByBit(4, &copy), EFI_NOT_FOUND);
  EXPECT_EQ(copy, nullptr);
  addDetected(kAcpiDisplayExternal, 0, false);
  // The first allocation is the copied output itself, so a match that cannot be copied is reported
  // differently from no match.
  failAllocation(1);
  EXPECT_EQ(FindDetectedOutputByBit(4, &copy), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(copy, nullptr);
  ReleaseDetectedOutputs();
  EXPECT_EQ(liveBlocks(), 0u);
}

TEST_F(OutputsTest, ReleasingTheConfiguredListFreesEverything) {
  // A board with every kind of record, an EDID on the panel and DSI buffers.
  TableBuilder t;
  addEntry(t, 0, 0x1806, 8, 0, 0x40);
  addEntry(t, 1, 0x1400, 128, 21);
  addEntry(t, 2, 0x60D6, 4, 2, 0x20);
  t.block(kDsiConfig, 800);
  // Panel 0's entry: sequence 1 (just its end element), then the end.
  const Bytes entry = {0, 7, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
  // The reference points into the builder's block storage, so it is filled before another block
  // could be added. The block has 17 bytes: five in front and the 12 of the entry.
  Bytes& seq = t.block(kDsiSequence, 5 + entry.size());
  seq[0] = 3;
  seq[1] = uint8_t(entry.size());  // entries area
  std::copy(entry.begin(), entry.end(), seq.begin() + 5);
  load(t);
  BuildConfiguredOutputs();
  auto outs = configured();
  // One eDP, one DSI and three from the 0x60D6 connector.
  ASSERT_EQ(outs.size(), 5u);
  auto* dsi = static_cast<PanelRecord*>(outs[1]->KindRecord);
  ASSERT_NE(dsi->DsiSequences, nullptr);
  outs[0]->Edid = poolCopy(Bytes(128, 0));
  outs[0]->EdidSize = 128;
  // Five outputs with five records make ten blocks; anything above that is the EDID and the DSI
  // buffers.
  ASSERT_GT(liveBlocks(), 10u);
  ReleaseConfiguredOutputs();
  EXPECT_TRUE(configured().empty());
  EXPECT_EQ(liveBlocks(), 0u);
  EXPECT_EQ(badFrees(), 0u);
}

}  // namespace
}  // namespace outputs_test
