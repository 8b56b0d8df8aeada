// DisplayID sections: the block search and its bounds, the type I, II and
// VII timings, the VESA-bitmap fallback of DisplayID-only data, segmented
// panels, and tiled monitors (topology block, tile-size matching, the tiled
// mode).
#include <gtest/gtest.h>

#include "edid/displayid.h"
#include "edid/tile_identity.h"
#include "modeset/mode_list.h"
#include "modeset/timing_choice.h"
#include "support/real_edids.h"
#include "timings/edid_reference.h"
#include "timings/modes_fixture.h"

namespace modes_test {
namespace {

const Dtd k1080p = {14850, 1920, 280, 88, 44, 1080, 45, 4, 5};

// An 11-byte type II descriptor: horizontal values in 8-pixel units.
Bytes TypeII(uint32_t clock10k, uint32_t ha, uint32_t hb, uint32_t ho, uint32_t hw, uint32_t va, uint32_t vb,
             uint32_t vo, uint32_t vw, uint8_t options) {
  Bytes d(11, 0);
  d[0] = uint8_t(clock10k), d[1] = uint8_t(clock10k >> 8), d[2] = uint8_t(clock10k >> 16), d[3] = options;
  // Horizontal values must be multiples of 8, as the division drops any remainder. Active fits 9
  // bits, so at most 4096 pixels, and blank 7 bits, at most 1024. 1920 and 280 give 239 | 34 << 9
  // = 0x44EF.
  const uint32_t h = (ha / 8 - 1) | (hb / 8 - 1) << 9;
  d[4] = uint8_t(h), d[5] = uint8_t(h >> 8);
  // Each nibble holds 8 to 128 pixels; 88 and 48 give 0xA5.
  d[6] = uint8_t((ho / 8 - 1) << 4 | (hw / 8 - 1));
  d[7] = uint8_t(va - 1), d[8] = uint8_t((va - 1) >> 8);
  d[9] = uint8_t(vb - 1);
  d[10] = uint8_t((vo - 1) << 4 | (vw - 1));
  // Offset and width must lie in 1 to 16 lines, or one nibble spills into the other; 4 and 5 give
  // 0x34.
  return d;
}

// Joins the parts in order with nothing between them. It serves both for sections that follow each
// other and for several descriptors inside one block.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A tiled-display topology block payload (22 bytes): h x v tiles, this
// tile's location, the tile size, vendor/product/serial.
Bytes Topology(uint8_t hTiles, uint8_t vTiles, uint8_t hLoc, uint8_t vLoc, uint16_t w, uint16_t h) {
  Bytes p(22, 0);
  p[0] = 0x82;  // single enclosure, behaviour 2
  // Counts are stored minus one, so 2 x 1 tiles give 0x10, while the locations in the next byte
  // count from zero. Byte 3 stays zero; it holds the upper bits of these values, so the arguments
  // must fit a nibble.
  p[1] = uint8_t((hTiles - 1) << 4 | (vTiles - 1));
  p[2] = uint8_t(hLoc << 4 | vLoc);
  p[4] = uint8_t(w - 1), p[5] = uint8_t((w - 1) >> 8);
  p[6] = uint8_t(h - 1), p[7] = uint8_t((h - 1) >> 8);
  p[8] = 0x11;
  // Payload offset 13 is byte 16 of the block once its three header bytes are counted. The product
  // is little-endian, 0x1234.
  p[13] = 'A', p[14] = 'B', p[15] = 'C', p[16] = 0x34, p[17] = 0x12, p[18] = 1, p[19] = 2, p[20] = 3, p[21] = 4;
  return p;
}

class DisplayIdTest : public ModesTest {};

TEST_F(DisplayIdTest, TimingTypes) {
  const Bytes typeI = DidDescriptor({59400, 3840, 560, 176, 88, 2160, 90, 8, 10, 0x84});
  const Bytes typeIINotPreferred = TypeII(14850, 1920, 280, 88, 48, 1080, 45, 4, 5, 0x08);
  const Bytes typeIIPreferred = TypeII(14850, 1920, 280, 88, 48, 1080, 45, 4, 5, 0x88);
  Bytes parameters(12, 0);
  parameters[10] = 61;  // byte 13 of the block: aspect code
  struct Case {
    const char* name;
    uint8_t version;
    std::vector<Bytes> blocks;
    // EFI_NOT_FOUND is expected for a section version the driver does not know. A known version
    // without a usable preferred timing gives EFI_DEVICE_ERROR instead.
    EFI_STATUS status;
    // Polarity 1 is negative and 2 positive. Options 0x88 set the horizontal bit only, hence 2 and
    // 1.
    uint32_t clock, width, height, hPolarity, vPolarity, aspect;
    // The aspect the output holds before extraction. Zero means unknown and lets the parameters
    // block fill it in for type II; a nonzero value is kept.
    uint32_t aspectBefore = 0;
  } cases[] = {
      {"type I preferred wins over type II; its own aspect", 0x12,
       {DidBlock(0x04, typeIIPreferred), DidBlock(0x01, parameters), DidBlock(0x03, typeI)},
       EFI_SUCCESS, 594000, 3840, 2160, 2, 1, 78},
      {"type II with the display parameters' aspect", 0x13,
       {DidBlock(0x04, typeIIPreferred), DidBlock(0x01, parameters)}, EFI_SUCCESS, 148500, 1920, 1080, 2, 1, 61},
      {"type II keeps an aspect already known", 0x13, {DidBlock(0x04, typeIIPreferred), DidBlock(0x01, parameters)},
       EFI_SUCCESS, 148500, 1920, 1080, 2, 1, 78, 78},
      {"type II without a parameters block keeps aspect 0", 0x13, {DidBlock(0x04, typeIIPreferred)}, EFI_SUCCESS,
       148500, 1920, 1080, 2, 1, 0},
      {"nothing preferred", 0x12, {DidBlock(0x04, typeIINotPreferred)}, EFI_DEVICE_ERROR, 0, 0, 0, 0, 0, 0},
      {"type VII in 1 kHz units", 0x20,
       {DidBlock(0x22, DidDescriptor({533250, 3840, 160, 48, 32, 2160, 62, 3, 5, 0x85, false, true}))}, EFI_SUCCESS,
       533250, 3840, 2160, 1, 2, 61},
      {"type I in a version 2 section is not read", 0x20, {DidBlock(0x03, typeI)}, EFI_DEVICE_ERROR, 0, 0, 0, 0, 0, 0},
      {"unknown version", 0x30, {DidBlock(0x03, typeI)}, EFI_NOT_FOUND, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes section = DidSection(c.version, c.blocks);
    TestOutput o(kOutputKindDp, {});
    o->Timing = DisplayTiming{};
    o->Timing.AspectRatioCode = c.aspectBefore;
    ASSERT_EQ(DisplayIdExtractTiming(o.get(), ByteSpan{section.data(), section.size()}), c.status);
    // A refused case is judged by its status alone; its timing fields are not compared.
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(o->Timing.PixelClockKHz, c.clock);
    EXPECT_EQ(o->Timing.HorizontalActive, c.width);
    EXPECT_EQ(o->Timing.VerticalActive, c.height);
    EXPECT_EQ(o->Timing.HorizontalSyncPolarity, c.hPolarity);
    EXPECT_EQ(o->Timing.VerticalSyncPolarity, c.vPolarity);
    EXPECT_EQ(o->Timing.AspectRatioCode, c.aspect);
  }
  // All type II fields.
  const Bytes section = DidSection(0x13, {DidBlock(0x04, TypeII(14850, 1920, 280, 88, 48, 1080, 45, 4, 5, 0x98))});
  TestOutput o(kOutputKindDp, {});
  ASSERT_EQ(DisplayIdExtractTiming(o.get(), ByteSpan{section.data(), section.size()}), EFI_SUCCESS);
  const DisplayTiming& t = o->Timing;
  EXPECT_EQ(std::vector<uint32_t>({t.HorizontalBlank, t.HorizontalSyncOffset, t.HorizontalSyncWidth, t.VerticalBlank,
                                   t.VerticalSyncOffset, t.VerticalSyncWidth}),
            std::vector<uint32_t>({280, 88, 48, 45, 4, 5}));
  // Options 0x98 are the 0x88 used above plus the interlace bit, 0x10.
  EXPECT_EQ(t.Interlaced, kTimingInterlaced);
}

TEST_F(DisplayIdTest, BlockSearchStaysInsideTheData) {
  // Three header bytes and four of payload make the 7 bytes expected below. The 0xFF payload tells
  // this block from the zero-filled one placed before it in some cases.
  const Bytes target = DidBlock(0x07, Bytes(4, 0xFF));
  struct Case {
    const char* name;
    Bytes section;
    // Zero hands over the whole section. After the 4-byte section header the wanted block ends at
    // byte 11, so 8 bytes cut it short, while 11 lose only the section checksum and the block is
    // still found.
    size_t size;  // bytes handed over
    EFI_STATUS status;
  } cases[] = {
      {"found after another block", DidSection(0x12, {DidBlock(0x01, Bytes(12, 0)), target}), 0, EFI_SUCCESS},
      {"found in an extension section",
       Concat({DidSection(0x12, {DidBlock(0x01, Bytes(12, 0))}, 1), DidSection(0x12, {target})}), 0, EFI_SUCCESS},
      {"a block claiming more than its section", DidSection(0x12, {Bytes{0x01, 0, 200}, target}), 0, EFI_DEVICE_ERROR},
      {"the wanted block cut by the end of the data", DidSection(0x12, {target}), 8, EFI_DEVICE_ERROR},
      {"a section claiming more payload than the data", DidSection(0x12, {target}), 11, EFI_SUCCESS},
      {"extension sections announced but absent", DidSection(0x12, {DidBlock(0x01, Bytes(12, 0))}, 255), 0,
       EFI_DEVICE_ERROR},
      {"too short for a header", Bytes{0x12, 0x00}, 0, EFI_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes handed over are copied to a buffer of exactly that size, so
    // a read past it is caught.
    const size_t size = c.size ? c.size : c.section.size();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    std::copy(c.section.begin(), c.section.begin() + size, exact.get());
    ByteSpan block = {};
    // A block that claims more than its section holds ends the search, even though the wanted
    // block's bytes follow it. The 200-byte claim therefore expects an error rather than a
    // resynchronised search.
    ASSERT_EQ(DisplayIdFindBlock(ByteSpan{exact.get(), size}, 0x07, &block), c.status);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(block.Size, 7u);
      EXPECT_EQ(block.Data[3], 0xFF);
      // The span found points into the buffer handed over, so its end can be checked against the
      // buffer's end.
      EXPECT_LE(block.Data + block.Size, exact.get() + size);
    }
  }
}

TEST_F(DisplayIdTest, DisplayIdOnlyDataFallsBackToTheVesaBitmap) {
  // A DisplayID-only structure without a usable detailed timing.
  auto vesa = [](size_t byte, uint8_t bit) {
    // Ten payload bytes cover block bytes 3 to 12, so the byte argument must stay in that range.
    Bytes p(10, 0);
    p[byte - 3] = uint8_t(1 << bit);  // block byte numbers count from the tag
    return DidBlock(0x07, p);
  };
  struct Case {
    const char* name;
    Bytes section;
    // The aspect the output holds beforehand, which a bitmap mode must match: 26 is 5:4, 34 is 4:3
    // and 78 is 16:9. In the two refused cases the descriptor's own aspect takes over although its
    // timing is rejected. Options 0x82 turn 26 into 4:3, so the 75 Hz 1024x768 mode matches; 0x81
    // turn 34 into 5:4, so it does not, and the 65 MHz default is used.
    uint32_t outputAspect;
    EFI_STATUS status;
    uint32_t width, height, clock, aspect;
  } cases[] = {
      {"1280x1024 at 75 Hz", DidSection(0x12, {vesa(7, 3), vesa(4, 7)}), 26, EFI_SUCCESS, 1280, 1024, 135000, 26},
      {"800x600 of another aspect: 1024x768", DidSection(0x12, {vesa(4, 0)}), 78, EFI_SUCCESS, 1024, 768, 65000, 34},
      {"640x480", DidSection(0x12, {vesa(3, 3)}), 34, EFI_SUCCESS, 640, 480, 25180, 34},
      {"no VESA block", DidSection(0x12, {DidBlock(0x01, Bytes(12, 0))}), 34, EFI_DEVICE_ERROR, 0, 0, 0, 0},
      {"version 2: 1024x768", DidSection(0x20, {DidBlock(0x01, Bytes(12, 0))}), 34, EFI_SUCCESS, 1024, 768, 65000, 34},
      {"a refused DisplayID timing", DidSection(0x12, {DidBlock(0x03, DidDescriptor({70000, 3840, 560, 176, 88, 2160, 90, 8, 10, 0x82})), vesa(5, 1)}),
       26, EFI_SUCCESS, 1024, 768, 78750, 34},
      {"a refused DisplayID timing of another aspect", DidSection(0x12, {DidBlock(0x03, DidDescriptor({70000, 3840, 560, 176, 88, 2160, 90, 8, 10, 0x81})), vesa(5, 1)}),
       34, EFI_SUCCESS, 1024, 768, 65000, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The section itself is the output's data, with no base block before it, so there are no
    // base-block descriptors to fall back on.
    TestOutput o(kOutputKindDp, c.section, kEdidStateDisplayIdOnly);
    o->Timing.AspectRatioCode = c.outputAspect;
    TimingChoice choice{};
    ASSERT_EQ(ChooseTiming(o.get(), &choice), c.status);
    if (c.status != EFI_SUCCESS) continue;
    EXPECT_EQ(choice.Source, TimingSource::DisplayIdFallback);
    EXPECT_EQ(std::make_pair(o->Timing.HorizontalActive, o->Timing.VerticalActive), std::make_pair(c.width, c.height));
    EXPECT_EQ(o->Timing.PixelClockKHz, c.clock);
    // The output ends with the aspect of the mode chosen, not the one it began with: 78 becomes 34
    // once 1024x768 is taken.
    EXPECT_EQ(o->Timing.AspectRatioCode, c.aspect);
  }
}

TEST_F(DisplayIdTest, SegmentedPanelRefusesAnOddFallbackWidth) {
  // 1024 columns with an odd overlap cannot be split into equal segments.
  const Bytes section = DidSection(0x12, {DidBlock(0x07, Bytes{0x00, 0x80, 0, 0})});  // block byte 4 bit 7: 1024x768
  // An overlap of 1 makes the even width 1024 odd, and two segments cannot share it equally. An
  // overlap of 2 keeps it even.
  for (auto [overlap, status] : {std::pair<uint8_t, EFI_STATUS>{1, EFI_NOT_FOUND}, {2, EFI_SUCCESS}}) {
    TestOutput o(kOutputKindEdp, section, kEdidStateDisplayIdOnly);
    o.panel.SegmentedPanel = 1, o.panel.SegmentCount = 2, o.panel.SegmentOverlap = overlap;
    // Matches the aspect of 1024x768, so the overlap alone decides between the two results.
    o->Timing.AspectRatioCode = kAspect4x3;
    EXPECT_EQ(ChooseTiming(o.get()), status) << "overlap " << int(overlap);
  }
}

TEST_F(DisplayIdTest, SegmentedPanelPassesOverAnOddSegmentWidth) {
  REQUIRE_REAL_EDIDS();
  // Overlap 1: a 1920-pixel segment leaves an odd width and is passed over.
  const Bytes section = DidSection(
      0x12, {DidBlock(0x03, Concat({DidDescriptor({30000, 1920, 160, 48, 32, 1200, 30, 3, 5, 0x80}),
                                    DidDescriptor({29000, 1919, 160, 48, 32, 1200, 30, 3, 5, 0x80})}))});
  // Both descriptors are marked preferred, so the ordinary panel takes the first, 1920. With
  // overlap 1 the segmented panel needs an odd width and goes on to 1919.
  for (auto [segmented, width] : {std::pair<uint8_t, uint32_t>{1, 1919}, {0, 1920}}) {
    TestOutput o(kOutputKindEdp, section, kEdidStateDisplayIdOnly);
    // The overlap stays 1 in both runs, which shows that it counts only when the panel is
    // segmented.
    o.panel.SegmentedPanel = segmented, o.panel.SegmentCount = segmented ? 2 : 0, o.panel.SegmentOverlap = 1;
    ASSERT_EQ(DisplayIdExtractTiming(o.get(), ByteSpan{section.data(), section.size()}), EFI_SUCCESS);
    EXPECT_EQ(o->Timing.HorizontalActive, width) << "segmented " << int(segmented);
  }
}

// The two halves of a tiled monitor: the real tiled EDID, its second tile
// built by moving the topology's location to (1, 0).
std::pair<Bytes, Bytes> TiledHalves() {
  Bytes left = RealEdid("429-");
  Bytes right = left;
  // Find the topology block (tag 0x12) in the DisplayID extension and set
  // the horizontal location nibble.
  for (size_t at = 128 + 5; at + 25 <= 256; ++at) {
    // The search steps byte by byte rather than block by block, so the tag alone could match
    // ordinary data; the length of 22 is checked as well. It starts at 133, after the extension
    // tag at 128 and the section's four header bytes.
    if (right[at] == 0x12 && right[at + 2] == 22) {
      // Offset 5 is payload byte 2, after three header bytes. Its upper nibble becomes 1 and the
      // vertical location in the lower one is kept.
      right[at + 5] = uint8_t((right[at + 5] & 0x0F) | 0x10);
      // Clears the upper two bits of the horizontal location, so that the whole value is 1.
      right[at + 6] &= 0xF3;
      break;
    }
  }
  // The DisplayID section checksum and the block checksum.
  const size_t sectionLength = 5 + right[130];
  uint8_t sum = 0;
  for (size_t i = 129; i < 129 + sectionLength - 1; ++i) sum = uint8_t(sum + right[i]);
  // Makes the section sum to zero modulo 256: a sum of 0x30 gives 0xD0, and a sum of 0 wraps to 0.
  right[129 + sectionLength - 1] = uint8_t(0x100 - sum);
  // The section lies inside the extension block, so the block is sealed last; changing the section
  // afterwards would break the block's checksum.
  return {left, Seal(right)};
}

TEST_F(DisplayIdTest, RealTiledMonitorGivesBothOutputsOneIdentity) {
  REQUIRE_REAL_EDIDS();
  auto [leftEdid, rightEdid] = TiledHalves();
  TestOutput left(kOutputKindDp, leftEdid), right(kOutputKindDp, rightEdid);
  ParseTileTopology(left.get());
  ParseTileTopology(right.get());
  const TileIdentity* a = ValidTileIdentity(left.get());
  const TileIdentity* b = ValidTileIdentity(right.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Compares vendor, product and serial in one run of 9 bytes, which relies on the three fields
  // lying next to each other, in that order and without padding. Only the location may differ
  // between the halves.
  EXPECT_EQ(std::memcmp(a->VendorId, b->VendorId, 3 + 2 + 4), 0);
  EXPECT_EQ(a->HorizontalTiles, 2);
  EXPECT_EQ(a->VerticalTiles, 1);
  EXPECT_EQ(a->HorizontalLocation, 0);
  EXPECT_EQ(b->HorizontalLocation, 1);
  EXPECT_EQ(a->TileWidthMinus1 + 1, 1920u);
  EXPECT_EQ(a->TileHeightMinus1 + 1, 2160u);
  // The identity read independently from the block bytes.
  const Bytes& e = leftEdid;
  // Zero stands for not found, which is unambiguous because the search starts at 133.
  size_t at = 0;
  for (size_t i = 133; i + 25 <= 256 && at == 0; ++i)
    if (e[i] == 0x12 && e[i + 2] == 22) at = i;
  ASSERT_NE(at, 0u);
  EXPECT_EQ(std::vector<uint8_t>(a->VendorId, a->VendorId + 3), std::vector<uint8_t>(&e[at + 16], &e[at + 19]));
  EXPECT_EQ(std::vector<uint8_t>(a->SerialNumber, a->SerialNumber + 4), std::vector<uint8_t>(&e[at + 21], &e[at + 25]));
  // The parsed identity is a pool allocation that the test must release, and only after the last
  // read through a and b.
  PoolFree(left->TileIdentity);
  PoolFree(right->TileIdentity);
}

TEST_F(DisplayIdTest, TiledOutputsMatchTheTileSize) {
  // A tiled monitor whose EDID lists the whole-monitor timing first (the
  // tile's height, twice its width) and the tile's second.
  Bytes base = BaseBlock();
  PutDtd(base, 54, {53325, 3840, 160, 48, 32, 2160, 62, 3, 5});
  PutDtd(base, 72, {26660, 1920, 160, 48, 32, 2160, 62, 3, 5});
  const Bytes edid = EdidWithDisplayId(base, DidSection(0x12, {DidBlock(0x12, Topology(2, 1, 0, 0, 1920, 2160))}));
  // All three hold the same EDID and topology, so only the tile roles set below can make their
  // choices differ.
  TestOutput master(kOutputKindDp, edid), partner(kOutputKindDp, edid), plain(kOutputKindDp, edid);
  for (TestOutput* o : {&master, &partner, &plain}) ParseTileTopology(o->get());
  master->TileMaster = 1;
  master->TilePartner = partner.get();
  // The partner is marked as a tile too, but the pair names only the master; the partner is
  // reached through TilePartner.
  partner->HiddenTile = 1;

  TimingChoice choice{};
  ASSERT_EQ(ChooseTiming(plain.get(), &choice), EFI_SUCCESS);
  EXPECT_EQ(choice.DescriptorIndex, 0u) << "an output that is no tile takes the first descriptor";
  ASSERT_EQ(ChooseTiming(master.get(), &choice), EFI_SUCCESS);
  // The master skips the 3840-wide descriptor because its topology gives a tile of 1920x2160.
  EXPECT_EQ(choice.DescriptorIndex, 1u);
  EXPECT_EQ(master->Timing.HorizontalActive, 1920u);

  OutputPair pair{};
  pair.First = master.get();
  ASSERT_EQ(BuildModeList(&pair), EFI_SUCCESS);
  // Guards the reads of entries 0 and 1 below, which would run past a shorter list.
  ASSERT_GT(pair.ModeCount, 1u);
  // The first mode spans the whole monitor: two tiles of 1920 side by side, with the height of
  // one.
  EXPECT_EQ(pair.ModeList[0].Width, 3840u);
  EXPECT_EQ(pair.ModeList[0].Height, 2160u);
  EXPECT_EQ(pair.ModeList[0].Arrangement, 2u);
  EXPECT_EQ(pair.ModeList[1].Arrangement, 2u);
  ReleaseModeList(&pair);

  // A tile whose EDID has no descriptor of the tile's size fails.
  Bytes other = BaseBlock();
  // Neither 3840 nor 2000 fits the 1920x2160 tile, so no descriptor qualifies.
  PutDtd(other, 54, {53325, 3840, 160, 48, 32, 2000, 62, 3, 5});
  TestOutput lonely(kOutputKindDp,
                    EdidWithDisplayId(other, DidSection(0x12, {DidBlock(0x12, Topology(2, 1, 0, 0, 1920, 2160))})));
  ParseTileTopology(lonely.get());
  lonely->HiddenTile = 1;
  // A tile does not fall back to the first descriptor as an ordinary output would, and choosing
  // fails instead.
  EXPECT_EQ(ChooseTiming(lonely.get()), EFI_NOT_FOUND);
  for (TestOutput* o : {&master, &partner, &plain, &lonely}) PoolFree((*o)->TileIdentity);
}

TEST_F(DisplayIdTest, TopologyBlocksTooShortOrAbsent) {
  REQUIRE_REAL_EDIDS();
  struct Case {
    const char* name;
    Bytes edid;
    bool valid;
  } cases[] = {
      {"DisplayID 2.0 topology tag", EdidWithDisplayId(BaseBlock(), DidSection(0x20, {DidBlock(0x28, Topology(1, 2, 0, 1, 1280, 720))})), true},
      {"a 1.x tag in a 2.0 section", EdidWithDisplayId(BaseBlock(), DidSection(0x20, {DidBlock(0x12, Topology(1, 2, 0, 1, 1280, 720))})), false},
      {"a block too short for the record", EdidWithDisplayId(BaseBlock(), DidSection(0x12, {DidBlock(0x12, Bytes(10, 0x11))})), false},
      {"no DisplayID extension", RealEdid("406-"), false},
      {"an extension held beyond the count of byte 126",
       [] {
         Bytes e = EdidWithDisplayId(BaseBlock(), DidSection(0x12, {DidBlock(0x12, Topology(2, 1, 1, 0, 1920, 2160))}));
         // Byte 126 is the extension count. Clearing it while the extension bytes remain shows
         // that the topology is looked for in the data held, not by that count. The byte is
         // covered by the base block's checksum, so the EDID is sealed again.
         e[126] = 0;
         return Seal(e);
       }(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestOutput o(kOutputKindDp, c.edid);
    ParseTileTopology(o.get());
    EXPECT_EQ(ValidTileIdentity(o.get()) != nullptr, c.valid);
    PoolFree(o->TileIdentity);
  }
  // Without memory the output stays without an identity.
  TestOutput o(kOutputKindDp, cases[0].edid);
  // The first case parses to a valid identity when memory is available, so the null pointer
  // checked below comes from the failed allocation.
  rig().failAllocation(1);
  ParseTileTopology(o.get());
  EXPECT_EQ(o->TileIdentity, nullptr);
}

}  // namespace
}  // namespace modes_test
