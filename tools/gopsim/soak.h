// The hot-plug soak: the default board (scenarios/default.json) idles for a
// long virtual time while monitors with real EDIDs are plugged, unplugged
// and replaced at random on its external connectors, from a fixed seed:
// HDMI and DVI monitors on the HDMI connector of port 1, DisplayPort
// monitors and an HDMI monitor behind a dual-mode adaptor on the
// DisplayPort connector of port 2. The built-in eDP panel of port 0 stays
// (a panel has no connector to pull), so the shown child keeps its GOP on
// its handle throughout and is re-activated on whichever display comes
// first. The run is an ordinary gopsim run of the generated scenario; the
// tick log's checks after every timer notification (at most one GOP, the
// pool's live blocks back to their steady value, no diagnostics, the
// console's picture on the GOP's displays) are its verdict together with
// the run's own: no leak after unload, no diagnostics.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/gopsim/run.h"

namespace gopsim {

struct SoakOptions {
  uint64_t seconds = 10000;  // virtual seconds of idling
  uint64_t seed = 1;
  // scenarios/ of the source tree (default.json, boards/, displays/).
  std::filesystem::path scenarios;
};

struct SoakResult {
  uint64_t events = 0, plugs = 0, unplugs = 0, replaces = 0;
  uint64_t notifications = 0, changedTicks = 0;
  double wallSeconds = 0;
  RunRecord run;
  nlohmann::ordered_json checks;  // the tick log's checks (hotplug_ticks/checks)
  // Nothing found: connect succeeded, no finding after any tick, no leak,
  // no diagnostics.
  bool clean = false;
};

// The scenario the soak runs: default.json with the ports' monitor lists and
// the random events (same options, same document).
nlohmann::json soakScenario(const SoakOptions& options);

// Runs it (through a scenario file in the system's temporary directory);
// throws sim::ScenarioError as runScenario does (a missing real-EDID
// directory among them).
SoakResult runSoak(const SoakOptions& options);

// One line per figure, and the first findings.
std::string soakSummary(const SoakResult& result);

}  // namespace gopsim
