// Runs every top-level scenario through gopsim and checks it as
// `gopsim --check` does (tools/gopsim/expectations.h, one implementation):
// what must hold for every run (the driver loads and unloads, frees every
// pool block, removes its image protocols, never touches MMIO outside the
// register window, ends in bounded virtual time) and the expectations its
// "expect" section states. A scenario whose displays name real EDIDs needs
// the real-EDID directory (support/real_edids.h).
#include <gtest/gtest.h>

#include "scenarios/scenario_files.h"
#include "support/real_edids.h"
#include "tools/gopsim/expectations.h"

namespace scenariotest {
namespace {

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
  for (const std::string& unmet : gopsim::UnmetExpectations(scenario, run, Report(run))) ADD_FAILURE() << unmet;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EveryScenario, testing::ValuesIn(ScenarioStems()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace scenariotest
