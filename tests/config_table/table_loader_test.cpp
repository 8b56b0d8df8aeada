// Table location, header checks and the block walk, pure and through
// LoadDisplayConfigTable with the machine's option ROM.
#include <gtest/gtest.h>

#include <deque>

#include "config_table/config_table.h"
#include "tests/config_table/config_fixture.h"

namespace configtest {
namespace {

using sim::rom::Bytes;

// A table written byte by byte, so that malformed layouts can be made.
struct TableWriter {
  Bytes t = Bytes(70, 0);
  explicit TableWriter(uint16_t version = 244, const char* signature = "DCT5") {
    std::memcpy(t.data(), signature, 4);
    t[64] = uint8_t(version);
    t[65] = uint8_t(version >> 8);
  }
  TableWriter& block(uint8_t id, uint16_t size16, const Bytes& data) {
    t.push_back(id);
    t.push_back(uint8_t(size16));
    t.push_back(uint8_t(size16 >> 8));
    t.insert(t.end(), data.begin(), data.end());
    return *this;
  }
  TableWriter& block(uint8_t id, const Bytes& data) { return block(id, uint16_t(data.size()), data); }
  // Table size field: the current length unless given.
  Bytes done(int size = -1) {
    Bytes out = t;
    const uint16_t s = uint16_t(size < 0 ? out.size() : size);
    out[24] = uint8_t(s);
    out[25] = uint8_t(s >> 8);
    return out;
  }
};

// The payload of a configuration image holding `table` at 1024; `extra`
// bytes of image follow the table.
Bytes Payload(const Bytes& table, uint8_t options = 0) { return sim::rom::BuildConfigPayload(table, options); }

// Indexes a copy that outlives the test body, since the view points into it.
EFI_STATUS Index(const Bytes& payload, ConfigTableView* view) {
  static std::deque<Bytes> kept;
  kept.push_back(payload);
  return IndexConfigTable(kept.back().data(), kept.back().size(), view);
}

size_t Offset(const ConfigTableView& v, BlockSlot s) { return size_t(v.Index.Block[s] - v.Table); }

TEST(TableIndexTest, HeaderChecks) {
  struct Case {
    const char* name;
    Bytes payload;
    EFI_STATUS status;
  };
  const Bytes good = TableWriter().block(1, Bytes(8, 0)).done();
  Bytes outside = Payload(good);
  const uint64_t far = outside.size() - 69;  // 69 bytes left: one short of the header
  std::memcpy(&outside[954], &far, 8);
  Bytes huge = Payload(good);
  const uint64_t wrap = ~uint64_t(0) - 10;
  std::memcpy(&huge[954], &wrap, 8);
  const Bytes valid = Payload(good);
  const Bytes shortPayload(valid.begin(), valid.begin() + 960);
  const Case cases[] = {
      {"valid", valid, EFI_SUCCESS},
      {"signature sum 271", Payload(TableWriter(244, "DCT4").block(1, Bytes(8, 0)).done()), EFI_NOT_FOUND},
      {"signature sum 273", Payload(TableWriter(244, "DCT6").block(1, Bytes(8, 0)).done()), EFI_NOT_FOUND},
      {"header past the image end", outside, EFI_NOT_FOUND},
      {"offset that wraps", huge, EFI_NOT_FOUND},
      {"payload too short for the table offset", shortPayload, EFI_NOT_FOUND},
  };
  for (const Case& c : cases) {
    ConfigTableView view;
    EXPECT_EQ(Index(c.payload, &view), c.status) << c.name;
    EXPECT_EQ(view.Table != nullptr, c.status == EFI_SUCCESS) << c.name;
  }
}

TEST(TableIndexTest, DisplayOffFlagIsOptionBitFive) {
  const Bytes table = TableWriter().done();
  for (auto [bits, off] : {std::pair{0x20, true}, {0xDF, false}, {0xFF, true}}) {
    ConfigTableView view;
    Index(Payload(table, uint8_t(bits)), &view);
    EXPECT_EQ(bool(view.DisplayOff), off) << bits;
  }
}

TEST(TableIndexTest, BlockWalkRecordsKnownBlocksAndStepsOverOthers) {
  // Two blocks with id 2 (the second wins), an unknown id, no block 1.
  const Bytes t = TableWriter(230)
                      .block(2, Bytes(10, 0xA1))
                      .block(99, Bytes(5, 0))
                      .block(2, Bytes(12, 0xA2))
                      .block(58, Bytes(4, 0))
                      .done();
  ConfigTableView view;
  ASSERT_EQ(Index(Payload(t), &view), EFI_SUCCESS);
  EXPECT_EQ(view.TableVersion, 230);
  EXPECT_EQ(view.Index.Header, view.Table);
  EXPECT_EQ(view.Index.SubHeader, view.Table + 48);
  EXPECT_EQ(view.Index.Block[kSlotFeature], nullptr);
  EXPECT_EQ(Offset(view, kSlotChildDevice), 70u + 13 + 8);
  EXPECT_EQ(view.Index.DataSize[kSlotChildDevice], 12u);
  EXPECT_EQ(BlockData(&view.Index, kSlotChildDevice).Data[0], 0xA2);
  EXPECT_EQ(Offset(view, kSlotTiming), 70u + 13 + 8 + 15);
  EXPECT_EQ(view.Index.Block[kSlotUnfilledA], nullptr);
  EXPECT_EQ(view.Index.Block[kSlotUnfilledB], nullptr);
}

TEST(TableIndexTest, ZeroSizedBlockStopsTheWalkWithBlocksSoFarKept) {
  const Bytes t = TableWriter().block(1, Bytes(8, 0)).block(7, 0, {}).block(2, Bytes(20, 0)).done();
  ConfigTableView view;
  EXPECT_EQ(Index(Payload(t), &view), EFI_NOT_FOUND);
  EXPECT_NE(view.Table, nullptr);
  EXPECT_NE(view.Index.Block[kSlotFeature], nullptr);
  EXPECT_EQ(view.Index.Block[kSlotChildDevice], nullptr);
}

TEST(TableIndexTest, SequenceBlockSizeRule) {
  // Version 2: the 16-bit size. Version 3: the 32-bit size plus 5, whatever
  // the 16-bit size says.
  Bytes v2 = {2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  Bytes v3 = {3, 20, 0, 0, 0};
  v3.resize(25, 0xCC);
  const Bytes t2 = TableWriter().block(53, v2).block(1, Bytes(8, 0)).done();
  const Bytes t3 = TableWriter().block(53, 2, v3).block(1, Bytes(8, 0)).done();
  ConfigTableView a, b;
  ASSERT_EQ(Index(Payload(t2), &a), EFI_SUCCESS);
  EXPECT_EQ(a.Index.DataSize[kSlotDsiSequence], 8u);
  EXPECT_EQ(Offset(a, kSlotFeature), 70u + 3 + 8);
  ASSERT_EQ(Index(Payload(t3), &b), EFI_SUCCESS);
  EXPECT_EQ(b.Index.DataSize[kSlotDsiSequence], 25u);
  EXPECT_EQ(Offset(b, kSlotFeature), 70u + 3 + 25);
  EXPECT_EQ(BlockBytes(&b.Index, kSlotDsiSequence).Size, 28u);
}

TEST(TableIndexTest, BlocksRunningPastTheTableEndAreNotRecorded) {
  struct Case {
    const char* name;
    Bytes table;
    BlockSlot slot;
  };
  Bytes longSeq = {3, 0xF0, 0xFF, 0xFF, 0x7F};  // 32-bit size far beyond the table
  const Case cases[] = {
      {"data past the table size", TableWriter().block(1, Bytes(8, 0)).block(2, 400, Bytes(40, 0)).done(), kSlotChildDevice},
      {"data past the image", TableWriter().block(1, Bytes(8, 0)).block(2, 60000, Bytes(40, 0)).done(60000), kSlotChildDevice},
      {"sequence block with a huge 32-bit size", TableWriter().block(1, Bytes(8, 0)).block(53, longSeq).done(), kSlotDsiSequence},
      {"header cut by the table size", TableWriter().block(1, Bytes(8, 0)).block(2, Bytes(40, 0)).done(70 + 11 + 2), kSlotChildDevice},
  };
  for (const Case& c : cases) {
    ConfigTableView view;
    EXPECT_EQ(Index(Payload(c.table), &view), EFI_SUCCESS) << c.name;
    EXPECT_NE(view.Index.Block[kSlotFeature], nullptr) << c.name;
    EXPECT_EQ(view.Index.Block[c.slot], nullptr) << c.name;
  }
}

// The walk ends at the table size or at the image end, whichever comes first:
// a size field beyond the image must neither record a block that runs past
// the image nor step the walk onto bytes after it.
TEST(TableIndexTest, TableSizeBeyondTheImageEndsTheWalkAtTheImageEnd) {
  struct Case {
    const char* name;
    Bytes table;
    EFI_STATUS status;
    bool childRecorded;
  };
  const Case cases[] = {
      {"blocks end with the image", TableWriter().block(1, Bytes(8, 0)).block(2, Bytes(40, 0)).done(0xFFFF),
       EFI_SUCCESS, true},
      {"last block runs past the image",
       TableWriter().block(1, Bytes(8, 0)).block(2, 100, Bytes(40, 0)).done(0xFFFF), EFI_SUCCESS, false},
  };
  for (const Case& c : cases) {
    const Bytes payload = Payload(c.table);
    ConfigTableView view;
    EXPECT_EQ(Index(payload, &view), c.status) << c.name;
    ASSERT_NE(view.Table, nullptr) << c.name;
    EXPECT_NE(view.Index.Block[kSlotFeature], nullptr) << c.name;
    EXPECT_EQ(view.Index.Block[kSlotChildDevice] != nullptr, c.childRecorded) << c.name;
    const uint8_t* imageEnd = view.Table + c.table.size();
    for (uint32_t slot = 0; slot < kBlockSlotCount; ++slot) {
      if (view.Index.Block[slot] == nullptr) continue;
      EXPECT_LE(view.Index.Block[slot] + 3 + view.Index.DataSize[slot], imageEnd) << c.name << " slot " << slot;
    }
  }
}

// ---------------------------------------------------------------- loading
class LoadTest : public ConfigFixture {
 protected:
  sim::rom::RomLayout Rom(const char* board, int key) {
    const sim::rom::BoardRom b = sim::rom::BuildBoardTable(Board(board));
    return sim::rom::BuildOptionRom(b.table, b.optionBits, DevKey(key), b.container);
  }
};

TEST_F(LoadTest, DefaultBoardLoadsVerified) {
  const sim::rom::RomLayout rom = Rom("default", 3);
  setRom(rom.rom);
  ASSERT_EQ(LoadDisplayConfigTable(), EFI_SUCCESS);
  const BlockIndex* index = nullptr;
  ASSERT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
  EXPECT_EQ(index->Header, machine().optionRom().data() + rom.tableInRom);
  EXPECT_EQ(gDriver.config.TableVersion, Board("default")["table_version"].get<int>());
  EXPECT_TRUE(gDriver.config.ContainerVerified);
  EXPECT_FALSE(gDriver.config.DisplayOff);
  for (BlockSlot s : {kSlotFeature, kSlotChildDevice, kSlotDisplayCombination, kSlotPanelSelect, kSlotEdp,
                      kSlotPanelIdentity, kSlotBacklight, kSlotTiming, kSlotModeList}) {
    EXPECT_NE(index->Block[s], nullptr) << s;
  }
  ForgetDisplayConfigTable();
  EXPECT_EQ(GetBlockIndex(&index), EFI_UNSUPPORTED);
  EXPECT_EQ(index, nullptr);
}

TEST_F(LoadTest, VerificationFailureIsFatalOnlyWhenStrict) {
  // Signed with the first key but built 1053: the third key is expected.
  for (uint32_t reg : {0x0u, 0x4u}) {
    build({{"device_wake", {{"verification_control", reg}}}});
    setRom(Rom("dvi", 1).rom);
    const EFI_STATUS s = LoadDisplayConfigTable();
    const BlockIndex* index = nullptr;
    if (reg & 4) {
      EXPECT_EQ(s, EFI_DEVICE_ERROR);
      EXPECT_EQ(GetBlockIndex(&index), EFI_UNSUPPORTED);
    } else {
      EXPECT_EQ(s, EFI_SUCCESS);
      EXPECT_EQ(GetBlockIndex(&index), EFI_SUCCESS);
      EXPECT_FALSE(gDriver.config.ContainerVerified);  // used unverified
    }
  }
}

// The wake handshake answers the assert but never the release: strictness was
// already read and holds, and the chain still decides, so a validly signed
// table loads verified and a wrongly signed one is refused rather than used.
TEST_F(LoadTest, WakeReleaseTimeoutKeepsStrictnessAndStillJudgesTheChain) {
  for (int key : {3, 1}) {
    build({{"device_wake", {{"acknowledge", "assert_only"}, {"verification_control", 0x4u}}}});
    setRom(Rom("dvi", key).rom);
    const BlockIndex* index = nullptr;
    const bool good = key == 3;
    EXPECT_EQ(LoadDisplayConfigTable(), good ? EFI_SUCCESS : EFI_DEVICE_ERROR) << "key " << key;
    EXPECT_TRUE(gDriver.config.StrictVerification) << "key " << key;
    EXPECT_EQ(bool(gDriver.config.ContainerVerified), good) << "key " << key;
    EXPECT_EQ(GetBlockIndex(&index), good ? EFI_SUCCESS : EFI_UNSUPPORTED) << "key " << key;
  }
}

TEST_F(LoadTest, MissingImagesGiveNotFound) {
  const sim::rom::BoardRom b = sim::rom::BuildBoardTable(Board("dvi"));
  const Bytes config = sim::rom::PackRomImage(0xFF, sim::rom::BuildConfigPayload(b.table, 0));
  const Bytes other = sim::rom::PackRomImage(0x03, Bytes(16, 0));
  const sim::rom::RomLayout full = Rom("dvi", 3);
  const Bytes containerOnly(full.rom.begin(), full.rom.begin() + full.configImage);
  for (const Bytes& rom : {sim::rom::PackOptionRom({other, config}), containerOnly, Bytes{}}) {
    setRom(rom);
    EXPECT_EQ(LoadDisplayConfigTable(), EFI_NOT_FOUND);
    const BlockIndex* index = nullptr;
    EXPECT_EQ(GetBlockIndex(&index), EFI_UNSUPPORTED);
  }
}

}  // namespace
}  // namespace configtest
