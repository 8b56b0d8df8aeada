// The monitor check a user runs on an EDID: one line per connector of the
// reference boards or of a given board, lit with the timing and the monitor
// rule that admitted it, or dark with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/sinks/edid_builder.h"
#include "sim/sinks/standard_timings.h"
#include "sim/sinks/timing_formulas.h"
#include "tools/gopsim/monitor_check.h"

namespace {

namespace fs = std::filesystem;

fs::path Write(const std::vector<uint8_t>& bytes, const std::string& name) {
  const fs::path p = fs::path(testing::TempDir()) / name;
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

const fs::path kScenarios = fs::path(GOP_SOURCE_DIR) / "scenarios";

TEST(MonitorCheck, OneLinePerReferenceConnector) {
  // An HDMI monitor of 1080p60: its detailed timing and VIC 16.
  const std::vector<uint8_t> hdmi =
      sim::EdidBuilder()
          .setDigital(8, sim::EdidBuilder::Interface::HdmiA)
          .addDetailedTiming(*sim::standardTiming("1920x1080@60"))
          .addExtension(sim::CtaExtensionBuilder().addVic(16).setHdmi({}).build())
          .build();
  const nlohmann::ordered_json lines = gopsim::monitorCheck(Write(hdmi, "hdmi1080.bin"), {}, kScenarios);
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& l : lines) {
    SCOPED_TRACE(l.dump());
    EXPECT_EQ(l.value("edid", ""), "hdmi1080.bin");
    EXPECT_TRUE(l.value("lit", false));
    EXPECT_EQ(l.value("mode", ""), "1920x1080");
    EXPECT_EQ(l.value("timing_from", ""), "detailed");
    EXPECT_TRUE(l.contains("link"));
  }
  EXPECT_NE(gopsim::monitorCheckText(lines).find("HDMI 1.4 (297 MHz) | lit | mode 1920x1080"), std::string::npos);
}

TEST(MonitorCheck, DarkConnectorsSayWhy) {
  // A DisplayPort monitor offering 3840x2160 at 60 Hz (reduced blanking,
  // 533 MHz) and nothing else: 2.7 Gbit/s x 4 cannot carry it, and what the
  // driver falls back to the monitor does not show.
  const std::vector<uint8_t> uhd =
      sim::EdidBuilder().addDetailedTiming(sim::cvtTiming(3840, 2160, 60, sim::CvtBlanking::Reduced)).build();
  const nlohmann::ordered_json lines = gopsim::monitorCheck(Write(uhd, "uhd.bin"), {}, kScenarios);
  std::map<std::string, nlohmann::ordered_json> by;
  for (const auto& l : lines) by[l["connector"]] = l;
  const auto& slow = by.at("DisplayPort 2.7 Gbit/s x 4");
  EXPECT_FALSE(slow.value("lit", true)) << slow.dump();
  EXPECT_NE(slow.value("reason", "").find("does not offer"), std::string::npos) << slow.dump();
  const auto& fast = by.at("DisplayPort 5.4 Gbit/s x 4");
  EXPECT_TRUE(fast.value("lit", false)) << fast.dump();
  EXPECT_EQ(fast.value("timing_from", ""), "detailed");
}

TEST(MonitorCheck, EveryConnectorOfAGivenBoard) {
  const std::vector<uint8_t> edid = sim::EdidBuilder().addEstablished(sim::EstablishedTiming::k1024x768_60).build();
  const nlohmann::ordered_json lines =
      gopsim::monitorCheck(Write(edid, "xga.bin"), kScenarios / "boards" / "dp.json", kScenarios);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["connector"], "dp port 1");
  EXPECT_EQ(lines[1]["connector"], "dp_dvi port 3");
  EXPECT_THROW(gopsim::monitorCheck(fs::path(testing::TempDir()) / "missing.bin", {}, kScenarios), std::exception);
}

}  // namespace
