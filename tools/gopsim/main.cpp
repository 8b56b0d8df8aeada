// gopsim [SCENARIO.json] [--out DIR] [--json] [--console-mode N] [--fail-allocation N] [--idle-after-events US]
// gopsim --sweep-allocations [SCENARIO.json] [--console-mode N] [--idle-after-events US] [--json]
// gopsim --soak SECONDS [--seed N] [--json] [--out DIR]
// gopsim --monitor EDID.bin [--board B.json] [--json]   (monitor_check.h)
// Builds the simulated machine a scenario describes, runs the driver on it
// and reports what happened (text, or one JSON document with --json; with
// --out the JSON report is also written to DIR/report.json and what each
// display shows to DIR/display-<port>.png).
// --sweep-allocations runs the scenario once clean and then once per pool
// allocation of the whole run with that allocation refused, and lists per
// run the phase it fell in, the statuses and what the run left behind
// (allocation_sweep.h); each run idles 2 s after the scripted events, so that
// a hot-plug tick cut short gets its retry. The exit status is 1 when a run
// left something behind.
// --soak runs the hot-plug soak (soak.h) for SECONDS of virtual time and
// prints its figures (with --json also the full report; --out DIR writes the
// scenario it generated to DIR/soak.json); it exits 1 when the soak found a
// fault.
// --console-mode N: the console sets mode N instead of the native one.
// --fail-allocation N: the nth pool allocation of the whole run is refused.
// --idle-after-events US: the firmware idles US microseconds after the
// scripted events (the sweep's default is 2 s).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/allocation_sweep.h"
#include "tools/gopsim/monitor_check.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"
#include "tools/gopsim/soak.h"

namespace {

// The scenarios folder of the source tree this tool was built from.
std::filesystem::path ScenariosDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios";
}

int Usage() {
  std::cerr << "usage: gopsim [SCENARIO.json] [--out DIR] [--json] [--console-mode N] [--fail-allocation N]\n"
               "              [--idle-after-events US]\n"
               "       gopsim --sweep-allocations [SCENARIO.json] [--console-mode N] [--idle-after-events US] [--json]\n"
               "       gopsim --soak SECONDS [--seed N] [--json] [--out DIR]\n"
               "       gopsim --monitor EDID.bin [--board B.json] [--json]\n";
  return 2;
}

int Sweep(const std::filesystem::path& scenario, const gopsim::RunOptions& options, bool json) {
  using Json = nlohmann::ordered_json;
  const auto began = std::chrono::steady_clock::now();
  Json runs = Json::array();
  std::map<std::string, uint64_t> outcomes;
  const gopsim::RunRecord clean = gopsim::sweepAllocations(scenario, options, [&](uint64_t n, const gopsim::RunRecord& run, const gopsim::RunRecord& cleanRun) {
    Json line = gopsim::sweepRunJson(n, run, cleanRun);
    ++outcomes[line["outcome"].get<std::string>()];
    if (!json) {
      std::cout << "allocation " << n << " in " << line["phase"].get<std::string>();
      if (line.contains("event")) std::cout << " (" << line["event"].get<std::string>() << ")";
      std::cout << ": " << line["outcome"].get<std::string>();
      for (const auto& [name, status] : line["statuses"].items()) std::cout << " " << name << "=" << status.get<std::string>();
      for (const Json& f : line.value("faults", Json::array())) std::cout << "\n  " << f.get<std::string>();
      if (line.contains("shown_after_events")) std::cout << "\n  shown after the events: " << line["shown_after_events"].dump();
      std::cout << std::endl;
    }
    runs.push_back(std::move(line));
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  Json phases = Json::object();
  for (const auto& [phase, count] : clean.allocationPhases) phases[phase] = count;
  Json summary{{"scenario", scenario.string()},   {"allocations", clean.runAllocations}, {"phases", phases},
               {"runs", runs.size()},             {"outcomes", outcomes},               {"wall_seconds", seconds}};
  if (json) {
    summary["sweep"] = std::move(runs);
    std::cout << summary.dump(2) << "\n";
  } else {
    std::cout << summary.dump() << "\n";
  }
  return outcomes.count("fault") != 0 ? 1 : 0;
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
  bool sweep = false;
  gopsim::RunOptions options;
  bool soak = false;
  gopsim::SoakOptions soakOptions;
  soakOptions.scenarios = ScenariosDir();
  std::filesystem::path monitor, monitorBoard;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--monitor" || arg == "--board") {
      if (++i == argc) return Usage();
      (arg == "--monitor" ? monitor : monitorBoard) = argv[i];
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--sweep-allocations") {
      sweep = true;
    } else if (arg == "--console-mode" || arg == "--fail-allocation" || arg == "--idle-after-events") {
      if (++i == argc) return Usage();
      char* end = nullptr;
      const long long value = std::strtoll(argv[i], &end, 10);
      if (end == argv[i] || *end != 0 || value < 0) return Usage();
      if (arg == "--console-mode") options.consoleMode = value;
      else if (arg == "--fail-allocation") options.failRunAllocation = uint64_t(value);
      else options.idleAfterEventsUs = uint64_t(value);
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
  if (!monitorBoard.empty() && monitor.empty()) return Usage();
  if (!monitor.empty()) {
    if (soak || sweep || !scenario.empty()) return Usage();
    try {
      const gopsim::Json lines = gopsim::monitorCheck(monitor, monitorBoard, ScenariosDir());
      std::cout << (json ? lines.dump(2) + "\n" : gopsim::monitorCheckText(lines));
    } catch (const sim::ScenarioError& e) {
      std::cerr << "gopsim: " << e.what() << "\n";
      return 1;
    }
    return 0;
  }
  if (soak) return scenario.empty() && !sweep ? Soak(soakOptions, json, outDir) : Usage();
  if (scenario.empty()) scenario = ScenariosDir() / "default.json";
  if (sweep && (!outDir.empty() || options.failRunAllocation != 0)) return Usage();

  gopsim::RunRecord run;
  try {
    if (sweep) {
      if (options.idleAfterEventsUs == 0) options.idleAfterEventsUs = 2000000;
      return Sweep(scenario, options, json);
    }
    run = gopsim::runScenario(scenario, outDir, options);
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
