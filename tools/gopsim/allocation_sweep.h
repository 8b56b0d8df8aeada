// The allocation-failure sweep: a clean run of a scenario counts the pool
// allocations of the whole run (RunRecord::allocationPhases), then the run is
// repeated once for every n of them with the nth refused
// (RunOptions::failRunAllocation), as a firmware short of memory would at any
// moment of boot.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "tools/gopsim/run.h"

namespace gopsim {

// Runs the scenario clean, then with allocation n refused for n = first,
// first + stride, ... up to the clean run's count, calling `each` with n,
// that run and the clean run. Returns the clean run. Throws sim::ScenarioError for a bad
// scenario.
RunRecord sweepAllocations(const std::filesystem::path& scenario, const RunOptions& options,
                           const std::function<void(uint64_t n, const RunRecord& run, const RunRecord& clean)>& each, uint64_t first = 1,
                           uint64_t stride = 1);

// What one run of the sweep did: the refused allocation's phase, the
// statuses, and what it left behind (pool blocks, bad frees, diagnostics,
// displays still lit after Stop), with "outcome": "fault" (with "faults")
// when it left something behind, else "error" when a status of the run
// reported the failure, "recovered" when the displays showed after the
// events what they show in the clean run, "degraded" when they did not
// (with "shown_after_events").
nlohmann::ordered_json sweepRunJson(uint64_t n, const RunRecord& run, const RunRecord& clean);

}  // namespace gopsim
