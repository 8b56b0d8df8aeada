// gopsim [SCENARIO.json] [--out DIR] [--json]
// gopsim --soak SECONDS [--seed N] [--json] [--out DIR]
// Builds the simulated machine a scenario describes, runs the driver on it
// and reports what happened (text, or one JSON document with --json; with
// --out the JSON report is also written to DIR/report.json and what each
// display shows to DIR/display-<port>.png). --soak runs the hot-plug soak
// (soak.h) for SECONDS of virtual time and prints its figures (with --json
// also the full report; --out DIR writes the scenario it generated to
// DIR/soak.json); it exits 1 when the soak found a fault.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"
#include "tools/gopsim/soak.h"

namespace {

// The scenarios folder of the source tree this tool was built from.
std::filesystem::path ScenariosDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios";
}

int Usage() {
  std::cerr << "usage: gopsim [SCENARIO.json] [--out DIR] [--json]\n"
               "       gopsim --soak SECONDS [--seed N] [--json] [--out DIR]\n";
  return 2;
}

bool Number(const char* text, uint64_t& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *text != 0 && *end == 0;
}

int Soak(const gopsim::SoakOptions& options, bool json, const std::filesystem::path& outDir) {
  if (!outDir.empty()) {
    // The generated scenario, to run again on its own.
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    std::ofstream file(outDir / "soak.json");
    try {
      file << gopsim::soakScenario(options).dump(1) << "\n";
    } catch (const sim::ScenarioError& e) {
      std::cerr << "gopsim: " << e.what() << "\n";
      return 1;
    }
    if (!file) {
      std::cerr << "gopsim: cannot write " << (outDir / "soak.json").string() << "\n";
      return 1;
    }
  }
  gopsim::SoakResult result;
  try {
    result = gopsim::runSoak(options);
  } catch (const sim::ScenarioError& e) {
    std::cerr << "gopsim: " << e.what() << "\n";
    return 1;
  }
  if (json) std::cout << gopsim::buildReport(result.run).dump(2) << "\n";
  std::cout << gopsim::soakSummary(result);
  return result.clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path scenario;
  std::filesystem::path outDir;
  bool json = false;
  bool soak = false;
  gopsim::SoakOptions soakOptions;
  soakOptions.scenarios = ScenariosDir();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--soak" || arg == "--seed") {
      if (++i == argc) return Usage();
      uint64_t& value = arg == "--soak" ? soakOptions.seconds : soakOptions.seed;
      if (!Number(argv[i], value)) return Usage();
      soak = soak || arg == "--soak";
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
  if (soak) return scenario.empty() ? Soak(soakOptions, json, outDir) : Usage();
  if (scenario.empty()) scenario = ScenariosDir() / "default.json";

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
