/*
 * Checks that a JSON description turns into the display it describes, and that a wrong one is
 * refused with a message that says where. The first test loads the JSON files of the scenario
 * display directory. The second builds displays from inline text and probes the result through its
 * DDC devices, DPCD registers and identification bytes. The third feeds in faulty descriptions and
 * looks at how the error text begins.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/sinks/display.h"
#include "sinks/layout_decode.h"
#include "support/real_edids.h"

namespace sim {
namespace {

EdidSources sources() { return {std::string(GOP_SOURCE_DIR) + "/scenarios/displays", support::RealEdidDir()}; }

std::unique_ptr<Display> load(const char* text) { return Display::fromJson(nlohmann::json::parse(text), sources()); }

// Reads `n` bytes of the identification over the display's own DDC bus.
std::vector<uint8_t> readDdc(Display& d, size_t n) {
  DdcBus& bus = d.ddc();
  std::vector<uint8_t> out;
  // The offset has to be written before the read, which starts from the position it sets. A
  // refused address gives an empty result, so the caller's comparison fails on size.
  if (bus.start(0xA0) != I2cAck::Ack) return out;
  bus.writeByte(0);
  bus.start(0xA1);
  // The argument is true for every byte but the last, as an I2C reader ends a transfer by not
  // acknowledging. With n = 8, i = 0 to 6 pass true and i = 7 passes false.
  for (size_t i = 0; i < n; ++i) out.push_back(bus.readByte(i + 1 < n));
  bus.stop();
  return out;
}

// Files that name real EDIDs are checked when those are present; the others
// always.
TEST(Display, EveryScenarioDisplayFileLoads) {
  size_t files = 0;
  std::string needsRealEdids;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(GOP_SOURCE_DIR) + "/scenarios/displays")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    std::ifstream in(entry.path());
    std::unique_ptr<Display> d;
    try {
      d = Display::fromJson(nlohmann::json::parse(in), sources());
    } catch (const RealEdidDirMissing& e) {
      // Missing real EDIDs put a file off without failing it, and the loop goes on. A later file
      // overwrites the message, so the macro after the loop gets the last one.
      needsRealEdids = e.what();
      continue;
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(d->hasIdentification());
    const bool dp = d->kind() == Display::Kind::Dp || d->kind() == Display::Kind::Edp;
    EXPECT_EQ(d->dpSink() != nullptr, dp);
    // Without injected DDC faults the bus serves the bytes it holds.
    if (d->ddc().device(0x50) && entry.path().filename() != "hdmi_no_ddc_answer.json" &&
        entry.path().filename() != "edp_panel_no_edid.json") {
      EXPECT_EQ(readDdc(*d, 8), std::vector<uint8_t>(d->identification().begin(), d->identification().begin() + 8));
    }
  }
  EXPECT_GT(files, 0u);
  if (!needsRealEdids.empty()) END_TEST_WITHOUT_REAL_EDIDS(needsRealEdids);
}

TEST(Display, DescriptionsSetUpDevicesAndDpcd) {
  REQUIRE_REAL_EDIDS();
  auto hdmi = load(R"({"kind": "hdmi", "edid": {"file": "417-gbt-hdmi-1920x1080.bin"},
                       "scdc": true, "dual_mode": {"type": 2, "max_tmds_mhz": 300}, "segment_pointer": false})");
  EXPECT_EQ(hdmi->identification(), sinks_test::readFile(support::RealEdid("417-gbt-hdmi-1920x1080.bin")));
  // Devices are looked up by 7-bit address: 0x54 is SCDC, 0x40 the dual-mode adaptor and 0x30 the
  // segment pointer, which the description turns off.
  EXPECT_NE(hdmi->ddc().device(0x54), nullptr);
  EXPECT_NE(hdmi->ddc().device(0x40), nullptr);
  EXPECT_EQ(hdmi->ddc().device(0x30), nullptr);
  EXPECT_EQ(hdmi->dpSink(), nullptr);

  auto dp = load(R"({"kind": "dp", "edid": null,
                     "dp": {"revision": "0x12", "max_link_rate": "0x14", "max_lanes": 2, "mst": true,
                            "extended": {"revision": "0x14", "max_link_rate": "0x1E"},
                            "lttpr": {"revision": "0x14", "count": 2},
                            "dpcd": {"0x060": ["0x01", "0x21"]},
                            "faults": [{"kind": "defer", "times": 2}]}})");
  DpSink& s = *dp->dpSink();
  EXPECT_EQ(s.dpcd(0x000), 0x12);
  EXPECT_EQ(s.dpcd(0x001), 0x14);
  EXPECT_EQ(s.dpcd(0x002) & 0x1F, 2);
  // Bit 7 announces the extended capability field at 0x2200, whose revision and link rate differ
  // here from those at 0x000 and 0x001.
  EXPECT_EQ(s.dpcd(0x00E) & 0x80, 0x80);
  EXPECT_EQ(s.dpcd(0x2200), 0x14);
  EXPECT_EQ(s.dpcd(0x2201), 0x1E);
  EXPECT_EQ(s.dpcd(0x021), 0x01);
  EXPECT_EQ(s.dpcd(0xF0000), 0x14);
  EXPECT_EQ(s.dpcd(0xF0002), 0x40);  // two repeaters
  EXPECT_EQ(s.dpcd(0x061), 0x21);
  EXPECT_EQ(s.pendingFaults(), 1u);
  EXPECT_FALSE(dp->hasIdentification());

  // A segment pointer that refuses a second byte, a busy sink, a DDC fault
  // after two address phases, and an HDMI 2.1 EDID whose true block count is
  // in the override data block of its first extension.
  const std::string block = "\"F0" + std::string(254, '0') + "\"";
  const std::string description = R"({"kind": "dp", "segment_pointer": "refuses_extra_bytes",
      "edid": {"build": {"extensions": [{"cta": {"eeodb": true}}, {"hex": )" + block + R"(}, {"hex": )" + block +
                                  R"(}]}},
      "ddc_faults": [{"address": "0x50", "kind": "nack", "times": 1, "after": 2}],
      "dp": {"busy_us": 3000}})";
  auto strict = load(description.c_str());
  EXPECT_EQ(strict->dpSink()->busyFor(), 3000u);
  DdcBus& ddc = strict->ddc();
  EXPECT_EQ(ddc.start(0x60), I2cAck::Ack);
  EXPECT_EQ(ddc.writeByte(0x01), I2cAck::Ack);
  EXPECT_EQ(ddc.writeByte(0x00), I2cAck::Nack);
  ddc.stop();
  // 0xA1 is the read address of 0x50. "after": 2 lets two starts through, "times": 1 refuses the
  // third, and the fourth is answered because the fault is used up. The start at 0x60 does not
  // count, being for another address.
  for (I2cAck expected : {I2cAck::Ack, I2cAck::Ack, I2cAck::Nack, I2cAck::Ack}) {
    EXPECT_EQ(ddc.start(0xA1), expected);
    ddc.stop();
  }
  const auto& edid = strict->identification();
  ASSERT_EQ(edid.size(), 4u * 128);
  // The base block and three extensions make 512 bytes, yet byte 126 says 1; the true count of 3
  // is in the override block.
  EXPECT_EQ(edid[126], 1);
  // The first data block begins at byte 4 of the CTA extension. 0xE2 is tag 7 with length 2, 0x78
  // the extended tag and 0x03 the count.
  EXPECT_EQ(std::vector<uint8_t>(edid.begin() + 128 + 4, edid.begin() + 128 + 7),
            (std::vector<uint8_t>{0xE2, 0x78, 0x03}));
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(sinks_test::sum(std::span(edid).subspan(128 * k, 128)), 0u) << k;

  // A panel starts unpowered: only its sequencer switches its supply.
  auto panel = load(R"({"kind": "edp", "displayid": {"build": {"timings": ["1920x1080@60"]}}})");
  EXPECT_TRUE(panel->dpSink()->needsPanelPower());
  EXPECT_FALSE(panel->dpSink()->answering());
  EXPECT_EQ(panel->identification()[0], 0x12);  // DisplayID 1.2 section at offset 0
  EXPECT_EQ(sinks_test::sum(panel->identification()), 0u);
}

TEST(Display, BadDescriptionsNameTheField) {
  struct Case {
    const char* name;
    const char* json;
    const char* field;
  };
  const Case cases[] = {
      {"unknown_kind", R"({"kind": "vga"})", "display.kind"},
      {"dp_on_hdmi", R"({"kind": "hdmi", "dp": {}})", "display.dp"},
      {"edid_and_displayid", R"({"kind": "dp", "edid": {"hex": "00"}, "displayid": {"hex": "00"}})", "display"},
      {"bad_fault_kind", R"({"kind": "dp", "dp": {"faults": [{"kind": "explode"}]}})", "dp.faults.kind"},
      {"bad_number", R"({"kind": "dp", "dp": {"max_lanes": "four"}})", "dp.max_lanes"},
      {"unknown_dp_field", R"({"kind": "dp", "dp": {"lanes": 4}})", "dp"},
      {"segment_pointer_mode", R"({"kind": "hdmi", "segment_pointer": "sometimes"})", "display.segment_pointer"},
      // Only the panel power sequencer powers a panel; there is no flag for it.
      {"panel_power_flag", R"({"kind": "edp", "dp": {"panel_powered": true}})", "dp"},
      {"ddc_fault_address", R"({"kind": "hdmi", "ddc_faults": [{"address": "0x80", "kind": "nack"}]})",
       "display.ddc_faults.address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load(c.json);
      ADD_FAILURE() << "accepted";
    } catch (const DisplayConfigError& e) {
      // rfind with position 0 is a prefix test: the message must begin with the field path and may
      // go on with details.
      EXPECT_EQ(std::string(e.what()).rfind(c.field, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace sim
