// gopsim [SCENARIO.json] [--out DIR] [--json]
// Builds the simulated machine a scenario describes, runs the driver on it
// and reports what happened (text, or one JSON document with --json; with
// --out the JSON report is also written to DIR/report.json and what each
// display shows to DIR/display-<port>.png).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"

namespace {

// The scenarios folder of the source tree this tool was built from.
std::filesystem::path DefaultScenario() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios" / "default.json";
}

int Usage() {
  std::cerr << "usage: gopsim [SCENARIO.json] [--out DIR] [--json]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path scenario;
  std::filesystem::path outDir;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--out") {
      if (++i == argc) return Usage();
      outDir = argv[i];
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (scenario.empty()) {
      scenario = arg;
    } else {
      return Usage();
    }
  }
  if (scenario.empty()) scenario = DefaultScenario();

  gopsim::RunRecord run;
  try {
    run = gopsim::runScenario(scenario, outDir);
  } catch (const sim::ScenarioError& e) {
    std::cerr << "gopsim: " << e.what() << "\n";
    return 1;
  }
  gopsim::Json report = gopsim::buildReport(run);
  if (!outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    std::ofstream file(outDir / "report.json");
    if (!file) {
      std::cerr << "gopsim: cannot write " << (outDir / "report.json").string() << "\n";
      return 1;
    }
    file << report.dump(2) << "\n";
  }
  std::cout << (json ? report.dump(2) + "\n" : gopsim::renderText(report));
  return 0;
}
