/*
 * Checks that EDID and DisplayID bytes from the builders carry the values put in, at the offsets
 * and in the units the standards give. Timings go in as VideoTiming, come out as bytes and are
 * read back by the decoders of layout_decode.h, apart from the builders. Other tests compare
 * single bytes, expect exceptions for input that cannot be encoded, and hold a JSON description
 * against the same calls on the builder. The last test turns to EDID files from real displays and
 * their index.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/sinks/displayid_builder.h"
#include "sim/sinks/edid_builder.h"
#include "sim/sinks/edid_json.h"
#include "sinks/layout_decode.h"
#include "support/real_edids.h"

namespace sim {
namespace {

using sinks_test::decodeDidTiming;
using sinks_test::decodeDtd;
using sinks_test::didBlocks;
using sinks_test::sum;

// Arguments are the clock in kHz, then active, front porch, sync and back porch for each axis. For
// 1080p the totals are 1920 + 88 + 44 + 148 = 2200 and 1080 + 4 + 5 + 36 = 1125, and 148500 kHz
// over 2200 x 1125 is 60 Hz.
VideoTiming timing(uint32_t khz, uint16_t ha, uint16_t hf, uint16_t hs, uint16_t hb, uint16_t va, uint16_t vf,
                   uint16_t vs, uint16_t vb, bool hp, bool vp, uint16_t wmm = 0, uint16_t hmm = 0) {
  VideoTiming t{khz, ha, hf, hs, hb, va, vf, vs, vb, hp, vp};
  t.width_mm = wmm;
  t.height_mm = hmm;
  return t;
}

struct TimingCase {
  const char* name;
  VideoTiming t;
};

// Timings that exercise every high-bit field of a descriptor.
const TimingCase kTimings[] = {
    {"1080p", timing(148500, 1920, 88, 44, 148, 1080, 4, 5, 36, true, true, 527, 296)},
    {"2160p_wide_fields", timing(594000, 3840, 176, 88, 296, 2160, 8, 10, 72, true, true, 1209, 680)},
    {"negative_sync", timing(25170, 640, 16, 96, 48, 480, 10, 2, 33, false, false, 300, 225)},
    {"large_porches", timing(300000, 2560, 600, 300, 100, 1600, 50, 40, 10, true, false, 4000, 3000)},
};

TEST(EdidBuilder, DetailedTimingsParseBackFromTheBaseBlock) {
  // A descriptor stores the clock in units of 10 kHz, so the exact comparison works only because
  // the clocks in the table are multiples of 10. In large_porches, h_front 600 is 0x258: the low
  // byte 0x58 and the upper bits 2 go to different bytes.
  for (const auto& c : kTimings) {
    SCOPED_TRACE(c.name);
    const auto edid = EdidBuilder().addDetailedTiming(c.t).setMonitorName("SIM TEST").build();
    ASSERT_EQ(edid.size(), 128u);
    EXPECT_EQ(sum(edid), 0u);
    // The base block has four 18-byte descriptor slots at 54, 72, 90 and 108; the timing takes the
    // first, the name the next.
    const auto d = decodeDtd(std::span(edid).subspan(54, 18));
    EXPECT_EQ(d.pixel_khz, c.t.pixel_khz);
    EXPECT_EQ(d.h_active, c.t.h_active);
    EXPECT_EQ(d.h_blank, c.t.hBlank());
    EXPECT_EQ(d.h_front, c.t.h_front);
    EXPECT_EQ(d.h_sync, c.t.h_sync);
    EXPECT_EQ(d.v_active, c.t.v_active);
    EXPECT_EQ(d.v_blank, c.t.vBlank());
    EXPECT_EQ(d.v_front, c.t.v_front);
    EXPECT_EQ(d.v_sync, c.t.v_sync);
    EXPECT_EQ(d.width_mm, c.t.width_mm);
    EXPECT_EQ(d.height_mm, c.t.height_mm);
    EXPECT_EQ(d.h_positive, c.t.h_positive);
    EXPECT_EQ(d.v_positive, c.t.v_positive);
    // Second descriptor: monitor name, 0x0A-terminated and space padded.
    EXPECT_EQ(edid[72 + 3], 0xFC);
    EXPECT_EQ(std::string(edid.begin() + 77, edid.begin() + 85), "SIM TEST");
    EXPECT_EQ(edid[85], 0x0A);
    EXPECT_EQ(edid[86], 0x20);
  }
}

TEST(EdidBuilder, BaseBlockFieldsFollowTheEdidLayout) {
  const auto edid = EdidBuilder()
                        .setManufacturer("SIM")
                        .setProduct(0x1234)
                        .setSerial(0x01020304)
                        .setDate(10, 2020)
                        .setDigital(10, EdidBuilder::Interface::HdmiA)
                        .setScreenSizeCm(60, 34)
                        .setGamma(2.2)
                        .addEstablished(EstablishedTiming::k640x480_60)
                        .addEstablished(EstablishedTiming::k800x600_60)
                        .addEstablished(EstablishedTiming::k1024x768_60)
                        .addStandardTiming({1920, StandardTimingEntry::k16x9, 60})
                        .addStandardTiming({1280, StandardTimingEntry::k5x4, 60})
                        .addStandardTiming({1680, StandardTimingEntry::k16x10, 75})
                        .setRangeLimits({50, 76, 30, 83, 170})
                        .build();
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  EXPECT_TRUE(std::equal(header, header + 8, edid.begin()));
  // "SIM": S=19, I=9, M=13 packed as 0 10011 01001 01101.
  EXPECT_EQ(edid[8], 0x4D);
  EXPECT_EQ(edid[9], 0x2D);
  EXPECT_EQ(edid[10], 0x34);
  EXPECT_EQ(edid[11], 0x12);
  EXPECT_EQ(edid[12], 0x04);
  EXPECT_EQ(edid[15], 0x01);
  EXPECT_EQ(edid[16], 10);
  EXPECT_EQ(edid[17], 30);                 // 2020 - 1990
  EXPECT_EQ(edid[20], 0x80 | 0x30 | 0x2);  // digital, 10 bpc, HDMI-a
  EXPECT_EQ(edid[23], 120);                // (2.2 * 100) - 100
  EXPECT_EQ(edid[35], 0x21);               // 640x480@60 bit 5, 800x600@60 bit 0
  EXPECT_EQ(edid[36], 0x08);               // 1024x768@60 bit 3
  EXPECT_EQ(edid[38], 0xD1);               // (1920 / 8) - 31
  // The top two bits give the aspect ratio and the low six the refresh rate minus 60, so 75 Hz
  // becomes 15 = 0x0F in the third entry.
  EXPECT_EQ(edid[39], 0xC0);               // 16:9, 60 Hz
  EXPECT_EQ(edid[40], 0x81);
  EXPECT_EQ(edid[41], 0x80);               // 5:4, 60 Hz
  EXPECT_EQ(edid[42], 0xB3);
  EXPECT_EQ(edid[43], 0x0F);               // 16:10, 75 Hz
  EXPECT_EQ(edid[44], 0x01);               // unused entries
  EXPECT_EQ(edid[45], 0x01);
  // Range limits as the first descriptor (no DTD was added).
  EXPECT_EQ(edid[54 + 3], 0xFD);
  EXPECT_EQ(edid[54 + 5], 50);
  EXPECT_EQ(edid[54 + 6], 76);
  EXPECT_EQ(edid[54 + 7], 30);
  EXPECT_EQ(edid[54 + 8], 83);
  // The highest pixel clock is kept in units of 10 MHz, 170 / 10, unlike the limits before it,
  // which are plain Hz and kHz.
  EXPECT_EQ(edid[54 + 9], 17);
  EXPECT_EQ(edid[126], 0);
  EXPECT_EQ(sum(edid), 0u);
}

TEST(EdidBuilder, CtaExtensionCarriesItsDataBlocksAndTimings) {
  const VideoTiming t720 = kTimings[0].t;
  const auto cta = CtaExtensionBuilder()
                       .setFlags(false, true, true, true)
                       .addVic(16, true)
                       .addVic(4)
                       .addAudio({1, 2, 0x07, 0x07})
                       .setSpeakers(0x01)
                       .setHdmi({0x1000, 300, 0})
                       .setHdmiForum({600, true, false, true})
                       .addDetailedTiming(t720, true)
                       .build();
  const auto edid = EdidBuilder().addDetailedTiming(t720).addExtension(cta).build();
  ASSERT_EQ(edid.size(), 256u);
  EXPECT_EQ(edid[126], 1);
  EXPECT_EQ(sum(std::span(edid).first(128)), 0u);
  const auto ext = std::span(edid).subspan(128, 128);
  EXPECT_EQ(sum(ext), 0u);
  EXPECT_EQ(ext[0], 0x02);
  EXPECT_EQ(ext[1], 0x03);
  // The three true flags set bits 6 to 4 and the false one leaves bit 7 clear. The low four bits
  // count native detailed timings, here 1.
  EXPECT_EQ(ext[3], 0x40 | 0x20 | 0x10 | 1);
  // Walk the data block collection up to the DTD offset.
  std::map<int, std::vector<std::vector<uint8_t>>> blocks;
  size_t at = 4;
  // A data block header holds the tag in its top three bits and the payload length in the low
  // five. The block with two VICs, for example, starts with 0x42 and moves `at` on by 3.
  while (at < ext[2]) {
    const int tag = ext[at] >> 5;
    const size_t len = ext[at] & 0x1F;
    blocks[tag].emplace_back(ext.begin() + at + 1, ext.begin() + at + 1 + len);
    at += 1 + len;
  }
  // A wrong length in a block could make the walk step past the timing offset instead of landing
  // on it.
  ASSERT_EQ(at, ext[2]);
  EXPECT_EQ(blocks[2].at(0), (std::vector<uint8_t>{0x80 | 16, 4}));
  EXPECT_EQ(blocks[1].at(0), (std::vector<uint8_t>{(1 << 3) | 1, 0x07, 0x07}));
  EXPECT_EQ(blocks[4].at(0), (std::vector<uint8_t>{0x01, 0, 0}));
  ASSERT_EQ(blocks[3].size(), 2u);
  // The vendor identifier 00-0C-03 is stored low byte first, whereas the physical address 0x1000
  // goes high byte first.
  EXPECT_EQ(blocks[3][0], (std::vector<uint8_t>{0x03, 0x0C, 0x00, 0x10, 0x00, 0x00, 60}));  // 300 MHz / 5
  // HDMI Forum block: OUI C4-5D-D8, version 1, 600 MHz / 5, SCDC present and
  // LTE_340Mcsc_scramble.
  EXPECT_EQ(blocks[3][1], (std::vector<uint8_t>{0xD8, 0x5D, 0xC4, 0x01, 120, 0x88, 0x00}));
  const auto d = decodeDtd(ext.subspan(ext[2], 18));
  EXPECT_EQ(d.pixel_khz, t720.pixel_khz);
  EXPECT_EQ(d.h_active, t720.h_active);
  EXPECT_EQ(d.v_blank, t720.vBlank());
}

TEST(EdidBuilder, DisplayIdExtensionAndStructureHaveValidSections) {
  DisplayIdBuilder::DetailedTiming pref{kTimings[1].t, true, 4};
  DisplayIdBuilder::TiledTopology tile;
  tile.h_tiles = 2;
  tile.v_tiles = 1;
  tile.h_location = 1;
  tile.tile_width = 1920;
  tile.tile_height = 2160;
  tile.product = 0x4093;
  tile.serial = 0xA1B2C3D4;
  DisplayIdBuilder did;
  did.addTimingBlock({pref}).addTiledTopology(tile);

  const auto ext = did.buildEdidExtension();
  ASSERT_EQ(ext.size(), 128u);
  EXPECT_EQ(ext[0], 0x70);
  EXPECT_EQ(sum(ext), 0u);
  // Byte 0 is the extension tag and the section follows. Its length byte, ext[2], counts payload
  // alone, so four header bytes and a checksum make up the other 5. The section and the 128-byte
  // block have separate checksums, and both must hold.
  const auto section = std::span(ext).subspan(1, 5 + ext[2]);
  EXPECT_EQ(section[0], 0x12);
  EXPECT_EQ(sum(section), 0u);
  const auto blocks = didBlocks(section);
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_EQ(blocks[0].tag, 0x03);
  ASSERT_EQ(blocks[0].payload.size(), 20u);
  const auto t = decodeDidTiming(blocks[0].payload, false);
  EXPECT_EQ(t.pixel_khz, 594000u);
  EXPECT_TRUE(t.preferred);
  EXPECT_EQ(t.aspect, 4u);
  EXPECT_EQ(t.h_active, 3840u);
  EXPECT_EQ(t.h_blank, 560u);
  EXPECT_EQ(t.h_front, 176u);
  EXPECT_EQ(t.h_sync, 88u);
  EXPECT_EQ(t.v_active, 2160u);
  EXPECT_EQ(t.v_blank, 90u);
  EXPECT_EQ(t.v_front, 8u);
  EXPECT_EQ(t.v_sync, 10u);
  EXPECT_TRUE(t.h_positive);
  ASSERT_EQ(blocks[1].tag, 0x12);
  const auto& p = blocks[1].payload;
  ASSERT_EQ(p.size(), 22u);
  EXPECT_EQ(p[0], 0x80);                  // single enclosure
  EXPECT_EQ(p[1], 0x10);                  // 2 x 1 tiles (minus one)
  EXPECT_EQ(p[2], 0x10);                  // location (1, 0)
  EXPECT_EQ(p[4] | p[5] << 8, 1919);      // tile width - 1
  EXPECT_EQ(p[6] | p[7] << 8, 2159);      // tile height - 1
  EXPECT_EQ(p[16] | p[17] << 8, 0x4093);  // product code
  // p[21] is widened before the shift because 0xA1 << 24 does not fit a signed 32-bit int.
  EXPECT_EQ(uint32_t(p[18] | p[19] << 8 | p[20] << 16 | uint32_t(p[21]) << 24), 0xA1B2C3D4u);

  // A standalone structure spreads many blocks over several sections.
  DisplayIdBuilder big;
  // Twelve timings of 20 bytes and a 3-byte header make 243. A section holds at most 251 payload
  // bytes, so two such blocks cannot share one, and three blocks need three sections.
  std::vector<DisplayIdBuilder::DetailedTiming> twelve(12, pref);
  for (int i = 0; i < 3; ++i) big.addTimingBlock(twelve);  // 243 bytes each
  const auto s = big.buildStructure();
  size_t at = 0, sections = 0;
  while (at < s.size()) {
    const size_t len = 5 + size_t(s[at + 1]);
    ASSERT_LE(at + len, s.size());
    EXPECT_EQ(sum(std::span(s).subspan(at, len)), 0u);
    EXPECT_LE(s[at + 1], 251);
    at += len;
    ++sections;
  }
  EXPECT_EQ(sections, 3u);
  // The first section counts the ones after it, hence 2 for three sections.
  EXPECT_EQ(s[3], 2);  // extension section count
}

TEST(EdidBuilder, RefusesWhatCannotBeEncoded) {
  // Four timings fill the four descriptor slots, so the name has nowhere to go and the setter
  // itself throws.
  EdidBuilder four;
  for (int i = 0; i < 4; ++i) four.addDetailedTiming(kTimings[0].t);
  EXPECT_THROW(four.setMonitorName("FIFTH"), EdidBuildError);
  EXPECT_THROW(EdidBuilder().setMonitorName("FOURTEEN CHARS"), EdidBuildError);
  VideoTiming wide = kTimings[0].t;
  wide.v_front = 64;  // six bits only
  EXPECT_THROW(encodeDetailedTiming(wide), EdidBuildError);
  CtaExtensionBuilder full;
  // Six timings take 4 + 6 * 18 = 112 bytes and fit; a seventh makes 130, past the 128-byte block.
  // Adding it succeeds, and the limit shows up in build().
  for (int i = 0; i < 7; ++i) full.addDetailedTiming(kTimings[0].t);
  EXPECT_THROW(full.build(), EdidBuildError);
  DisplayIdBuilder did;
  // With 5 section bytes, the extension tag and the block checksum, 123 comes to 130 bytes; 121 is
  // the most that fits.
  did.addTimingBlock(std::vector<DisplayIdBuilder::DetailedTiming>(6, {kTimings[0].t}));
  EXPECT_THROW(did.buildEdidExtension(), EdidBuildError);  // 123 payload bytes
}

TEST(EdidJson, DescriptionBuildsTheSameBytesAsTheBuilder) {
  const auto j = nlohmann::json::parse(R"({
    "build": {"manufacturer": "SIM", "product": "0x0042", "version": "1.4", "bpc": 8, "interface": "hdmi-a",
              "detailed": ["1920x1080@60", {"preset": "1280x720@60", "size_mm": [600, 340]}],
              "name": "SIM HDMI", "range": {"v_hz": [24, 75], "h_khz": [15, 140], "max_pixel_mhz": 600},
              "extensions": [{"cta": {"vics": [16, 4], "audio": [{}], "hdmi": {"physical_address": "1.0.0.0"},
                                      "hdmi_forum": {"max_tmds_mhz": 600}}}]}})");
  const auto bytes = identificationFromJson(j, {}, false, "edid");
  VideoTiming t720 = *standardTiming("1280x720@60");
  t720.width_mm = 600;
  t720.height_mm = 340;
  const auto expected = EdidBuilder()
                            .setManufacturer("SIM")
                            .setProduct(0x42)
                            .setDigital(8, EdidBuilder::Interface::HdmiA)
                            .addDetailedTiming(*standardTiming("1920x1080@60"))
                            .addDetailedTiming(t720)
                            .setMonitorName("SIM HDMI")
                            .setRangeLimits({24, 75, 15, 140, 600})
                            .addExtension(CtaExtensionBuilder()
                                              .setFlags(false, true, true, true)
                                              .addVic(16)
                                              .addVic(4)
                                              .addAudio({})
                                              .setHdmi({0x1000, 0, 0})
                                              .setHdmiForum({600, true, false, false})
                                              .build())
                            .build();
  EXPECT_EQ(bytes, expected);

  struct Bad {
    const char* name;
    const char* json;
  };
  // The last case runs into the same four-slot limit as the builder test, but a JSON caller has to
  // see it as DisplayConfigError.
  const Bad bad[] = {
      {"unknown_field", R"({"build": {"colour": 1}})"},
      {"two_sources", R"({"hex": "00", "build": {}})"},
      {"unknown_preset", R"({"build": {"detailed": ["7x7@7"]}})"},
      {"bad_hex", R"({"hex": "0g"})"},
      {"missing_file", R"({"file": "no-such-edid.bin"})"},
      {"too_many_descriptors", R"({"build": {"detailed": ["640x480@60","640x480@60","640x480@60","640x480@60"],
                                             "name": "X"}})"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_THROW(identificationFromJson(nlohmann::json::parse(b.json), {}, false, "edid"), DisplayConfigError);
  }
}

// The real EDIDs load and match what their index says about them.
TEST(EdidFiles, EveryRealEdidLoadsAsIndexed) {
  REQUIRE_REAL_EDIDS();
  const auto rows = sinks_test::edidIndex();
  ASSERT_EQ(rows.size(), 30u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    const EdidFile f = loadEdidFile(support::RealEdid(r.file));
    ASSERT_TRUE(f.error.empty()) << f.error;
    ASSERT_EQ(f.bytes.size(), r.size);
    EXPECT_EQ(f.bytes[126], r.ext_count);
    bool all_ok = true;
    for (size_t b = 0; b < f.bytes.size() / 128; ++b) all_ok &= sum(std::span(f.bytes).subspan(b * 128, 128)) == 0;
    // The result is compared with the index and not simply required to be true: a file listed with
    // a bad checksum still has to load without an error.
    EXPECT_EQ(all_ok, r.checksum_ok);
    const auto d = decodeDtd(std::span(f.bytes).subspan(54, 18));
    // A zero pixel clock in the first two bytes marks the slot as a display descriptor, so the
    // timing decoded into d has no meaning there.
    if (r.dtd1_pclk_khz == 0) {
      EXPECT_EQ(f.bytes[54] | f.bytes[55], 0);  // a display descriptor, not a timing
    } else {
      EXPECT_EQ(d.pixel_khz, r.dtd1_pclk_khz);
      EXPECT_EQ(std::to_string(d.h_active) + "x" + std::to_string(d.v_active), r.dtd1_res);
    }
  }
  EXPECT_FALSE(loadEdidFile("/nonexistent/edid.bin").error.empty());
}

}  // namespace
}  // namespace sim
