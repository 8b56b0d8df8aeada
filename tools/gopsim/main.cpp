// gopsim [SCENARIO.json] [--out DIR] [--json] [--check] [--console-mode N] [--fail-allocation N]
//        [--idle-after-events US]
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
// --check evaluates the scenario's "expect" section (expectations.h) and
// prints each expectation not met; exit status 0 / 1 / 2 (met / not met /
// bad scenario). Without it, gopsim exits 1 when Start fails or a file of
// --out could not be written. Exit status 2 is bad input (gopsim --help).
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

#include "sim/common/bounded_file.h"
#include "sim/machine/scenario_values.h"
#include "tools/cli/cli.h"
#include "tools/gopsim/allocation_sweep.h"
#include "tools/gopsim/expectations.h"
#include "tools/gopsim/monitor_check.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/run.h"
#include "tools/gopsim/soak.h"

namespace {

// The scenarios folder of the source tree this tool was built from.
std::filesystem::path ScenariosDir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios";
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

int Soak(const gopsim::SoakOptions& options, bool json, const std::filesystem::path& outDir) {
  if (!outDir.empty()) {
    // The generated scenario, to run again on its own.
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    std::ofstream file(outDir / "soak.json");
    try {
      file << gopsim::soakScenario(options).dump(1) << "\n";
    } catch (const sim::ScenarioError& e) {
      return toolcli::Fail("gopsim", sim::PrintableText(e.what()));
    }
    file.close();
    if (!file) return toolcli::Fail("gopsim", (outDir / "soak.json").string() + ": cannot be written");
  }
  gopsim::SoakResult result;
  try {
    result = gopsim::runSoak(options);
  } catch (const sim::ScenarioError& e) {
    return toolcli::Fail("gopsim", sim::PrintableText(e.what()));
  }
  if (json) std::cout << gopsim::buildReport(result.run).dump(2) << "\n";
  std::cout << gopsim::soakSummary(result);
  return result.clean ? 0 : 1;
}

// Runs one scenario and prints its report, or with `check` only whether it
// meets its expectations.
int RunOne(const std::filesystem::path& scenario, const std::filesystem::path& outDir,
           const gopsim::RunOptions& options, bool json, bool check) {
  nlohmann::json document;
  gopsim::RunRecord run;
  try {
    document = sim::scenarioJsonFile(scenario, "scenario");
    if (!outDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(outDir, ec);
      if (ec || !std::filesystem::is_directory(outDir))
        return toolcli::Fail("gopsim", outDir.string() + ": cannot create the output folder (" +
                                           (ec ? ec.message() : "not a folder") + ")");
    }
    run = gopsim::runScenario(scenario, outDir, options);
  } catch (const sim::ScenarioError& e) {
    return toolcli::Fail("gopsim", sim::PrintableText(e.what()));
  }
  gopsim::Json report = gopsim::buildReport(run);
  if (!outDir.empty()) {
    std::ofstream file(outDir / "report.json");
    file << report.dump(2) << "\n";
    file.close();
    if (!file) run.unwrittenFiles.push_back((outDir / "report.json").string() + ": could not be written");
  }
  int status = toolcli::kExitOk;
  for (const std::string& f : run.unwrittenFiles) {
    std::cerr << "gopsim: not written: " << sim::PrintableText(f) << "\n";
    status = toolcli::kExitFound;
  }
  if (check) {
    std::vector<std::string> unmet;
    try {
      unmet = gopsim::UnmetExpectations(document, run, nlohmann::json::parse(report.dump()));
    } catch (const sim::ScenarioError& e) {
      return toolcli::Fail("gopsim", scenario.string() + ": " + sim::PrintableText(e.what()));
    }
    for (const std::string& line : unmet) std::cout << scenario.string() << ": not met: " << line << "\n";
    std::cout << scenario.string() << ": "
              << (unmet.empty() ? std::string("all expectations met")
                                : std::to_string(unmet.size()) + " expectation" + (unmet.size() == 1 ? "" : "s") +
                                      " not met")
              << "\n";
    return unmet.empty() ? status : toolcli::kExitFound;
  }
  std::cout << (json ? report.dump(2) + "\n" : gopsim::renderText(report));
  if (EFI_ERROR(run.connect) || EFI_ERROR(run.start.status)) {
    std::cerr << "gopsim: Start failed: " << report["connect"]["start_ended"]["status"].get<std::string>()
              << " at step " << run.start.lastStep << " ("
              << report["connect"]["start_ended"]["name"].get<std::string>() << "), ConnectController "
              << report["connect"]["connect"].get<std::string>() << "\n";
    status = toolcli::kExitFound;
  }
  return status;
}

constexpr char kExitStatuses[] =
    "Exit status:\n"
    "  0  the run went as it should: Start succeeded and every requested file was written\n"
    "     (with --check: the scenario met every expectation)\n"
    "  1  Start failed, a requested file could not be written, an expectation was not met,\n"
    "     or the sweep or soak found a fault\n"
    "  2  bad input: an unknown option, a value out of range, a scenario, display or EDID\n"
    "     file that cannot be read or is not valid\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the display driver on a simulated machine that a scenario describes and reports what "
               "happened.",
               "gopsim"};
  std::filesystem::path scenario;
  std::filesystem::path outDir;
  bool json = false, sweep = false, check = false;
  gopsim::RunOptions options;
  gopsim::SoakOptions soakOptions;
  soakOptions.scenarios = ScenariosDir();
  uint64_t soakSeconds = 0;
  app.add_option("scenario", scenario, "the scenario file (default: scenarios/default.json)")->type_name("SCENARIO.json");
  app.add_option("--out", outDir, "write report.json, timeline.svg and the displays' pictures into DIR (made if missing)")
      ->type_name("DIR");
  app.add_flag("--json", json, "print the report as one JSON document");
  CLI::Option* checkOption =
      app.add_flag("--check", check, "check the run against the scenario's \"expect\" section and print the verdict");
  app.add_option("--console-mode", options.consoleMode, "the console sets mode N instead of the native one")
      ->check(CLI::Range(int64_t{0}, int64_t{65535}))
      ->type_name("N");
  app.add_option("--fail-allocation", options.failRunAllocation, "refuse the Nth pool allocation of the whole run")
      ->check(CLI::Range(uint64_t{1}, uint64_t{1000000000}))
      ->type_name("N");
  app.add_option("--idle-after-events", options.idleAfterEventsUs,
                 "idle US microseconds of virtual time after the scripted events (the sweep's default: 2 s)")
      ->check(CLI::Range(uint64_t{0}, sim::kMaxScenarioTimeUs))
      ->type_name("US");
  CLI::Option* sweepOption = app.add_flag("--sweep-allocations", sweep,
                                          "run once per pool allocation of the run with that allocation refused");
  CLI::Option* soakOption =
      app.add_option("--soak", soakSeconds, "hot-plug soak: idle SECONDS of virtual time with random plugs")
          ->check(CLI::Range(uint64_t{1}, sim::kMaxScenarioTimeUs / 1000000))
          ->type_name("SECONDS");
  CLI::Option* seedOption = app.add_option("--seed", soakOptions.seed, "the soak's random seed")->type_name("N");
  seedOption->needs(soakOption);
  std::filesystem::path monitor, monitorBoard;
  CLI::Option* monitorOption =
      app.add_option("--monitor", monitor, "plug this EDID into each connector kind of the board and say what lights")
          ->type_name("EDID.bin");
  app.add_option("--board", monitorBoard, "the board for --monitor (default: the reference boards)")
      ->type_name("B.json")
      ->needs(monitorOption);
  monitorOption->excludes(soakOption)->excludes(sweepOption)->excludes(checkOption)->excludes("scenario");
  soakOption->excludes(sweepOption)->excludes(checkOption)->excludes("scenario");
  sweepOption->excludes(checkOption)->excludes("--out")->excludes("--fail-allocation");
  toolcli::Configure(app, kExitStatuses);
  if (const auto status = toolcli::Parse(app, argc, argv)) return *status;

  if (*monitorOption) {
    try {
      const gopsim::Json lines = gopsim::monitorCheck(monitor, monitorBoard, ScenariosDir());
      std::cout << (json ? lines.dump(2) + "\n" : gopsim::monitorCheckText(lines));
    } catch (const sim::ScenarioError& e) {
      return toolcli::Fail("gopsim", sim::PrintableText(e.what()));
    }
    return toolcli::kExitOk;
  }
  if (*soakOption) {
    soakOptions.seconds = soakSeconds;
    return Soak(soakOptions, json, outDir);
  }
  if (scenario.empty()) scenario = ScenariosDir() / "default.json";
  if (sweep) {
    if (options.idleAfterEventsUs == 0) options.idleAfterEventsUs = 2000000;
    try {
      return Sweep(scenario, options, json);
    } catch (const sim::ScenarioError& e) {
      return toolcli::Fail("gopsim", sim::PrintableText(e.what()));
    }
  }
  return RunOne(scenario, outDir, options, json, check);
}
