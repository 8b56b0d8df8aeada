// Runs every top-level scenario through gopsim and checks the expectations
// its "expect" section states, plus what must hold for every run: the driver
// loads and unloads, frees every pool block, removes its image protocols,
// never touches MMIO outside the register window, leaves no block of the
// controller switched on after Stop and after unload, and ends in bounded
// virtual time. A scenario whose displays name real EDIDs needs the
// real-EDID directory (support/real_edids.h).
//
// "expect": { "connect": status of ConnectController,
//             "start": { "step": N, "status": "EFI_..." }  where Start ended,
//             "start_time_us": { "min": N, "max": N }       virtual time when Start returned,
//             "report": { "/json/pointer": value, ... }      report values,
//             "absent": [ "/json/pointer", ... ] }          report entries that must not exist
#include <gtest/gtest.h>

#include <set>

#include "scenarios/scenario_files.h"
#include "support/real_edids.h"

namespace scenariotest {
namespace {

const std::set<std::string> kImageProtocols = {"DriverBinding", "ComponentName2", "DriverString",
                                               "DriverVersionName"};

// The longest a run may spend outside its scripted events: the 4 s
// firmware-ready budget with its 100 ms of state-0 pauses, the 500 ms core
// PLL wait of relaxed mode and two of its 1.21 s port buffer wake waits
// (121 x 10 ms each: a fallback output lit without a display, at its built-in
// timing, powers its port up twice), rounded up.
constexpr uint64_t kLongestDriverTimeUs = 7'800'000;

uint64_t ScriptedTimeUs(const nlohmann::json& scenario) {
  uint64_t us = 0;
  if (scenario.contains("events")) {
    for (const auto& e : scenario["events"]) us += e.value("advance_us", uint64_t{0});
  }
  return us;
}

class EveryScenario : public testing::TestWithParam<std::string> {};

TEST_P(EveryScenario, MeetsItsExpectationsAndLeavesNothingBehind) {
  const std::filesystem::path file = ScenarioFile(GetParam());
  const nlohmann::json scenario = ReadJson(file);
  gopsim::RunRecord run;
  try {
    WITH_REAL_EDIDS_IF_NAMED(run = gopsim::runScenario(file));
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const nlohmann::json report = Report(run);

  EXPECT_EQ(run.entry, EFI_SUCCESS);
  EXPECT_EQ(run.unload, EFI_SUCCESS);
  EXPECT_EQ(run.pool.liveBlocks, 0u);
  EXPECT_EQ(run.pool.liveBytes, 0u);
  EXPECT_TRUE(run.leaks.empty()) << report["pool"].dump();
  EXPECT_EQ(run.pool.freeErrors, 0u);
  EXPECT_TRUE(run.diagnostics.empty()) << report["diagnostics"].dump();
  EXPECT_EQ(At(report, "/pci_function_after_stop/stray_mmio_accesses"), 0);
  // Stop switches off whatever the driver switched on. A Start that failed
  // in bring-up, or an enable that failed half-way, does not undo its
  // earlier steps; such a scenario states in "report" which blocks it
  // leaves on.
  const bool statesBlocksLeftOn = scenario.contains("expect") && scenario["expect"].contains("report") &&
                                  scenario["expect"]["report"].contains("/hardware_after_stop/after_stop");
  if (!statesBlocksLeftOn) {
    EXPECT_EQ(At(report, "/hardware_after_stop/after_stop"), nlohmann::json::array());
    EXPECT_EQ(At(report, "/hardware_after_stop/after_unload"), nlohmann::json::array());
  }
  // What the firmware checks after each hot-plug tick (one GOP, steady pool,
  // the console's picture on the GOP's displays).
  if (report.contains("hotplug_ticks") && report["hotplug_ticks"].contains("checks")) {
    EXPECT_EQ(At(report, "/hotplug_ticks/checks/findings"), 0) << report["hotplug_ticks"]["checks"].dump();
  }
  for (const gopsim::HandleSnapshot& h : run.handlesAfterUnload) {
    for (const gopsim::ProtocolSnapshot& p : h.protocols) {
      EXPECT_EQ(kImageProtocols.count(p.name), 0u) << p.name << " still installed after Unload";
    }
  }
  EXPECT_LE(run.timeUs, ScriptedTimeUs(scenario) + kLongestDriverTimeUs);

  if (!scenario.contains("expect")) return;
  const nlohmann::json& e = scenario["expect"];
  EXPECT_EQ(report["connect"]["connect"], e.at("connect"));
  EXPECT_EQ(report["connect"]["start_ended"]["step"], e.at("start").at("step"));
  EXPECT_EQ(report["connect"]["start_ended"]["status"], e.at("start").at("status"));
  if (e.contains("start_time_us")) {
    const uint64_t startUs = At(report, "/pci_function/time_us").get<uint64_t>();
    EXPECT_GE(startUs, e["start_time_us"].value("min", uint64_t{0}));
    EXPECT_LE(startUs, e["start_time_us"].value("max", UINT64_MAX));
  }
  if (e.contains("report")) {
    for (const auto& [pointer, value] : e["report"].items()) EXPECT_EQ(At(report, pointer), value) << pointer;
  }
  if (e.contains("absent")) {
    for (const auto& pointer : e["absent"]) {
      EXPECT_FALSE(report.contains(nlohmann::json::json_pointer(pointer.get<std::string>()))) << pointer;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EveryScenario, testing::ValuesIn(ScenarioStems()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace scenariotest
