// What a scenario run is checked against, in one place for `gopsim --check`
// and the scenario tests: what must hold for every run (the driver loads and
// unloads, frees every pool block, removes its image protocols, no
// diagnostics, no stray MMIO access, no hot-plug tick finding, no block of
// the controller left on after Stop and unload (hardware_after_stop, unless
// the scenario states what stays on), no display whose first frame after a
// successful SetMode (the console's or a scripted one) showed the previous
// state, bounded virtual time), and the scenario's own "expect" section:
//
// "expect": { "connect": status of ConnectController,
//             "start": { "step": N, "status": "EFI_..." }  where Start ended,
//             "start_time_us": { "min": N, "max": N }       virtual time when Start returned,
//             "report": { "/json/pointer": value, ... }      report values,
//             "absent": [ "/json/pointer", ... ] }          report entries that must not exist
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/gopsim/run.h"

namespace gopsim {

// The longest a run may spend outside its scripted events: the 4 s
// firmware-ready budget with its 100 ms of state-0 pauses, the 500 ms core
// PLL wait of relaxed mode and two of its 1.21 s port buffer wake waits
// (121 x 10 ms each: a fallback output lit without a display, at its built-in
// timing, powers its port up twice), rounded up.
inline constexpr uint64_t kLongestDriverTimeUs = 7'800'000;

// The value at a JSON pointer of the report, or the string "<absent>".
nlohmann::json ReportValueAt(const nlohmann::json& report, const std::string& pointer);

// Every expectation the run does not meet, one line each, naming the
// expectation and what the run gave ("expect.report /connect/connect:
// expected \"EFI_SUCCESS\", got \"EFI_DEVICE_ERROR\""). Empty when all hold.
// `report` is buildReport(run) as plain JSON. Throws sim::ScenarioError for an
// "expect" section that is not well formed.
std::vector<std::string> UnmetExpectations(const nlohmann::json& scenario, const RunRecord& run,
                                           const nlohmann::json& report);

}  // namespace gopsim
