// The report answers first: its summary says how Start ended and, per
// display, whether it lit (after Start, or in which console round), at which
// mode and link, whether it showed the console's picture, or why it stayed
// dark; the text form opens with it as a table. Every timing in the report
// carries its refresh rate.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "scenarios/scenario_files.h"
#include "support/real_edids.h"

namespace scenariotest {
namespace {

using nlohmann::json;

json Row(const json& report, int port) {
  for (const json& r : report["summary"]["displays"])
    if (r["port"] == port) return r;
  return json();
}

TEST(ReportSummary, SaysPerDisplayWhetherItLitAtWhichModeAndWhere) {
  const gopsim::RunRecord run = gopsim::runScenario(ScenarioFile("default"));
  const json report = Report(run);
  EXPECT_EQ(report["schema_version"], gopsim::kReportSchemaVersion);
  EXPECT_EQ(gopsim::buildReport(run).begin().key(), "schema_version");
  const json& s = report["summary"];
  EXPECT_EQ(s["start"]["status"], "EFI_SUCCESS");
  EXPECT_EQ(s["start"]["step_name"], "child handles");
  ASSERT_EQ(s["displays"].size(), 3u);
  const struct {
    int port;
    const char* kind;
    const char* lit;
    const char* mode;
    const char* link;
    int round;
  } expected[] = {{0, "edp", "after Start", "1920x1200@59.95Hz", "4 x 1.62 Gbit/s", 0},
                  {1, "hdmi", "in round 1", "1920x1080@60.00Hz", "TMDS 148.50 MHz", 1},
                  {2, "dp", "in round 2", "2560x1440@60.10Hz", "4 x 5.40 Gbit/s", 2}};
  for (const auto& e : expected) {
    const json row = Row(report, e.port);
    EXPECT_EQ(row["kind"], e.kind) << e.port;
    EXPECT_EQ(row["lit"], e.lit) << e.port;
    EXPECT_EQ(row["mode"], e.mode) << e.port;
    EXPECT_EQ(row["link"], e.link) << e.port;
    EXPECT_EQ(row["console_picture"], true) << e.port;
    EXPECT_EQ(row["console_picture_round"], e.round) << e.port;
  }
  EXPECT_EQ(s["pool_blocks_left"], 0);
  EXPECT_EQ(s["diagnostics"], 0);

  const std::string text = gopsim::renderText(gopsim::buildReport(run));
  const size_t table = text.find("\n\nStart: EFI_SUCCESS at step 12 (child handles)");
  ASSERT_NE(table, std::string::npos) << text.substr(0, 400);
  EXPECT_LT(table, text.find("[scenario]"));
  EXPECT_NE(text.find("0     edp   after Start   1920x1200@59.95Hz   4 x 1.62 Gbit/s     shown after Start"),
            std::string::npos)
      << text.substr(0, 800);
}

TEST(ReportSummary, ADisplayThatStaysDarkSaysWhy) {
  const json report = Report(gopsim::runScenario(ScenarioFile("modeset_dp_no_training")));
  EXPECT_NE(report["summary"]["start"]["status"], "EFI_SUCCESS");
  bool dark = false;
  for (const json& row : report["summary"]["displays"]) {
    if (row["lit"] != "dark") continue;
    dark = true;
    EXPECT_FALSE(row["reason"].get<std::string>().empty()) << row.dump();
    EXPECT_EQ(row["console_picture"], false) << row.dump();
    EXPECT_FALSE(row.contains("mode")) << row.dump();
  }
  EXPECT_TRUE(dark) << report["summary"].dump();
}

TEST(ReportSummary, EveryTimingCarriesItsRefreshRate) {
  const json report = Report(gopsim::runScenario(ScenarioFile("default")));
  size_t timings = 0;
  std::function<void(const json&, const std::string&)> walk = [&](const json& j, const std::string& path) {
    if (j.is_object()) {
      if (j.contains("HorizontalActive") || j.contains("h_active")) {
        ++timings;
        ASSERT_TRUE(j.contains("refresh_hz")) << path;
        // A record the driver left empty (no timing yet) has no rate.
        if (j.value("PixelClockKHz", 1) != 0) {
          EXPECT_GT(j["refresh_hz"].get<double>(), 20.0) << path;
          EXPECT_LT(j["refresh_hz"].get<double>(), 250.0) << path;
        }
      }
      for (const auto& [key, item] : j.items()) walk(item, path + "/" + key);
    } else if (j.is_array()) {
      for (size_t i = 0; i < j.size(); ++i) walk(j[i], path + "/" + std::to_string(i));
    }
  };
  walk(report, "");
  EXPECT_GT(timings, 3u);
}

// One key style (tools/gopsim/report.h): gopsim's own keys are snake_case;
// the driver's record fields and register fields keep their UpperCamel names;
// a map keyed by data (the timeline's counted groups) is the one exception.
TEST(ReportKeys, AreSnakeCaseOrTheDriversOwnFieldNames) {
  // snake_case: lower-case words joined by single underscores.
  auto snake = [](const std::string& k) {
    if (k.empty() || k.front() == '_' || k.back() == '_' || k.find("__") != std::string::npos) return false;
    return std::all_of(k.begin(), k.end(), [](char c) { return std::islower(uint8_t(c)) || std::isdigit(uint8_t(c)) || c == '_'; });
  };
  auto field = [](const std::string& k) {
    return !k.empty() && std::isupper(uint8_t(k.front())) && std::all_of(k.begin(), k.end(), [](char c) { return std::isalnum(uint8_t(c)) != 0; });
  };
  for (const char* stem : {"default", "hotplug_replace_same_resolution", "modeset_edp_dsc", "config_strict_tampered"}) {
    json report;
    WITH_REAL_EDIDS_IF_NAMED(report = Report(gopsim::runScenario(ScenarioFile(stem))));
    for (const auto& [key, value] : report.items()) EXPECT_TRUE(snake(key)) << stem << ": " << key;
    std::function<void(const json&, const std::string&)> walk = [&](const json& j, const std::string& path) {
      if (j.is_object()) {
        for (const auto& [key, item] : j.items()) {
          const bool data = path.size() >= 8 && path.compare(path.size() - 8, 8, "/counted") == 0;
          EXPECT_TRUE(data || snake(key) || field(key)) << stem << ": " << path << "/" << key;
          walk(item, path + "/" + key);
        }
      } else if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i) walk(j[i], path + "/" + std::to_string(i));
      }
    };
    walk(report, "");
  }
}

}  // namespace
}  // namespace scenariotest
