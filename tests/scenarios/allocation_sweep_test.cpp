// Every pool allocation of a whole gopsim run (entry point, Start, the
// console's SetMode, the hot-plug ticks, the console rounds, Stop, unload)
// refused in turn, one run per allocation: each run reports the failure or
// recovers from it, never crashes, leaves no display lit after a Stop that
// succeeded, frees only pool blocks, and leaves nothing behind after unload.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenarios/scenario_files.h"
#include "tools/gopsim/allocation_sweep.h"

namespace scenariotest {
namespace {

using nlohmann::json;

struct SweepCase {
  const char* name;
  const char* scenario;
  int64_t consoleMode;  // -1: the native mode
  uint64_t shards;      // the sweep is split over this many tests (n modulo shards)
  // Start's detection goes on with the outputs it could build; on a board
  // with the fallback output or an eDP panel that may drive a display dark
  // (the fallback's built-in timing on a monitor that does not take it, a
  // panel on its synthesised EDID when its EDID buffer was refused).
  bool startMayDriveDark;
  // Every display attached at boot: a Start that reported success after its
  // detection ran short of memory has the poll's first tick detect again,
  // so the displays end up lit as in the clean run. (Not so where a display
  // is plugged later: a refused poll context leaves no poll to see it.)
  bool pollFindsWhatStartLeftOut;
};

// default: the boot with three displays and the console rounds; the two
// hot-plug scenarios: a plug and an unplug handled by ticks; modeset_hdmi
// with the console on 640 x 480, so that SetMode programs the hardware; a
// Start whose only display cannot light.
const SweepCase kCases[] = {
    {"Default", "default", -1, 8, true, true},
    {"HotplugPlug", "hotplug_first_display", -1, 3, false, false},
    {"HotplugUnplug", "hotplug_unplug_panel_stays", -1, 3, true, true},
    {"SetMode", "modeset_hdmi", 1, 1, false, true},
    // A Start that lights nothing gives back what it took, its child handles
    // too, whichever allocation it is refused on the way.
    {"StartLightsNothing", "faults/port_buffer_hangs_in_retry", -1, 1, false, false},
};

gopsim::RunOptions OptionsOf(const SweepCase& c) {
  gopsim::RunOptions options;
  options.consoleMode = c.consoleMode;
  // A tick cut short by the refusal is done again by a later one.
  options.idleAfterEventsUs = 2000000;
  return options;
}

std::vector<int> LitPorts(const json& displays) {
  std::vector<int> ports;
  for (const json& d : displays)
    if (d.value("signal", false)) ports.push_back(d["port"].get<int>());
  return ports;
}

// Handle serials with the names of their protocols.
std::vector<std::pair<uint64_t, std::vector<std::string>>> Protocols(const std::vector<gopsim::HandleSnapshot>& handles) {
  std::vector<std::pair<uint64_t, std::vector<std::string>>> out;
  for (const gopsim::HandleSnapshot& h : handles) {
    std::vector<std::string> names;
    for (const gopsim::ProtocolSnapshot& p : h.protocols) names.push_back(p.name);
    out.emplace_back(h.serial, names);
  }
  return out;
}

bool EveryStatusSucceeded(const gopsim::RunRecord& run, const json& report) {
  const json setMode = At(report, "/console/set_mode/status");
  return run.entry == EFI_SUCCESS && run.connect == EFI_SUCCESS && run.disconnect == EFI_SUCCESS &&
         run.unload == EFI_SUCCESS && (setMode == "EFI_SUCCESS" || setMode == "EFI_NOT_STARTED");
}

void ExpectSound(const SweepCase& c, const gopsim::RunRecord& run, const gopsim::RunRecord& clean) {
  const json r = Report(run);
  EXPECT_EQ(run.refusedAllocations, 1u);
  EXPECT_FALSE(run.refusedPhase.empty());
  EXPECT_TRUE(run.diagnostics.empty()) << run.diagnostics.front();
  EXPECT_EQ(run.pool.freeErrors, 0u);

  if (EFI_ERROR(run.entry)) {
    EXPECT_EQ(run.entry, EFI_OUT_OF_RESOURCES);
  } else {
    // Stop may fail for want of memory and keep the controller bound (its
    // children intact); unload then stops it. A Stop that succeeded left
    // the displays dark.
    if (run.disconnect == EFI_SUCCESS)
      EXPECT_TRUE(LitPorts(r["scanout_after_stop"]["displays"]).empty()) << r["scanout_after_stop"].dump();
    else
      EXPECT_EQ(run.disconnect, EFI_OUT_OF_RESOURCES);
    // Unload may fail the same way, and then succeeds when tried again.
    if (run.unload != EFI_SUCCESS) {
      EXPECT_EQ(run.unload, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(run.unloadRetry, EFI_SUCCESS);
    }
  }
  EXPECT_TRUE(run.litAfterUnload.empty());
  EXPECT_EQ(run.pool.liveBlocks, 0u);
  EXPECT_TRUE(run.leaks.empty());
  EXPECT_EQ(Protocols(run.handlesAfterUnload), Protocols(clean.handlesAfterUnload));

  // A run whose every call reported success drove no display it could not
  // light: a display is lit or no transcoder drives its port.
  if (EveryStatusSucceeded(run, r) && !(c.startMayDriveDark && run.refusedPhase == "connect")) {
    for (const json& d : r["scanout"]["displays"]) {
      EXPECT_TRUE(d.value("signal", false) || d.value("reason", "").rfind("no transcoder drives port", 0) == 0)
          << d.dump();
    }
  }
  // A hot-plug tick has no caller to report to: one cut short is done again
  // and the displays end up lit as in the clean run.
  if (run.refusedPhase == "events" ||
      (c.pollFindsWhatStartLeftOut && run.refusedPhase == "connect" && EveryStatusSucceeded(run, r))) {
    EXPECT_EQ(LitPorts(r["scanout"]["displays"]), LitPorts(Report(clean)["scanout"]["displays"]));
  }
}

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.scenario; }

class AllocationSweep : public testing::TestWithParam<std::tuple<SweepCase, uint64_t>> {};

TEST_P(AllocationSweep, EveryRefusedAllocationIsReportedOrRecoveredAndLeavesNothingBehind) {
  const auto& [c, shard] = GetParam();
  uint64_t runs = 0;
  const gopsim::RunRecord clean = gopsim::sweepAllocations(
      ScenarioFile(c.scenario), OptionsOf(c),
      [&](uint64_t n, const gopsim::RunRecord& run, const gopsim::RunRecord& cleanRun) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused, in " + run.refusedPhase);
        ++runs;
        ExpectSound(c, run, cleanRun);
      },
      shard + 1, c.shards);
  ASSERT_GT(clean.runAllocations, shard);
  EXPECT_EQ(clean.refusedAllocations, 0u);
  EXPECT_EQ(runs, (clean.runAllocations - shard - 1) / c.shards + 1);
}

std::vector<std::tuple<SweepCase, uint64_t>> Shards() {
  std::vector<std::tuple<SweepCase, uint64_t>> out;
  for (const SweepCase& c : kCases)
    for (uint64_t shard = 0; shard < c.shards; ++shard) out.emplace_back(c, shard);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, AllocationSweep, testing::ValuesIn(Shards()),
                         [](const testing::TestParamInfo<std::tuple<SweepCase, uint64_t>>& info) {
                           return std::string(std::get<0>(info.param).name) + "Shard" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The run's count splits into its phases, and the nth allocation is refused
// in the phase the clean run's counts put it in; beyond the last one nothing
// is refused.
TEST(AllocationSweepPhases, TheRefusedAllocationFallsInThePhaseItsNumberSays) {
  gopsim::RunOptions options;
  options.consoleMode = 1;
  const gopsim::RunRecord clean = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options);
  uint64_t total = 0;
  std::vector<std::string> names;
  for (const auto& [phase, count] : clean.allocationPhases) {
    names.push_back(phase);
    if (count != 0) {
      options.failRunAllocation = total + 1;
      const gopsim::RunRecord first = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options);
      EXPECT_EQ(first.refusedPhase, phase) << "allocation " << total + 1;
      options.failRunAllocation = total + count;
      const gopsim::RunRecord last = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options);
      EXPECT_EQ(last.refusedPhase, phase) << "allocation " << total + count;
      EXPECT_EQ(last.refusedAllocations, 1u);
    }
    total += count;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"entry", "connect", "console", "set_mode", "events", "console_rounds",
                                             "stop", "unload"}));
  EXPECT_EQ(total, clean.runAllocations);
  options.failRunAllocation = total + 1;
  const gopsim::RunRecord beyond = gopsim::runScenario(ScenarioFile("modeset_hdmi"), {}, options);
  EXPECT_EQ(beyond.refusedPhase, "");
  EXPECT_EQ(beyond.refusedAllocations, 0u);
}

}  // namespace
}  // namespace scenariotest
