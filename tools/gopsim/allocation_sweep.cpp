/*
 * Repeats a scenario with one allocation refused per run, to show how the driver copes with each
 * failure. A clean run comes first: its allocation count bounds the sweep and its displays are the
 * baseline. Each refused run goes to the caller's callback together with that clean run, and
 * sweepRunJson can turn the pair into a report with one outcome word.
 */
#include "tools/gopsim/allocation_sweep.h"

#include <string>

#include "tools/gopsim/status_names.h"

namespace gopsim {

RunRecord sweepAllocations(const std::filesystem::path& scenario, const RunOptions& options,
                           const std::function<void(uint64_t n, const RunRecord& run, const RunRecord& clean)>& each, uint64_t first,
                           uint64_t stride) {
  RunOptions clean = options;
  clean.failRunAllocation = 0;
  RunRecord cleanRun = runScenario(scenario, {}, clean);
  // A zero stride would repeat the same n forever.
  if (stride == 0) stride = 1;
  // Allocations count from 1, so a first of 0 also starts there. With first 2, stride 3 and 10
  // allocations, n is 2, 5 and 8.
  for (uint64_t n = first == 0 ? 1 : first; n <= cleanRun.runAllocations; n += stride) {
    RunOptions refused = options;
    refused.failRunAllocation = n;
    // The refused run is a temporary that ends with this call, so a callback must copy what it
    // wants to keep.
    each(n, runScenario(scenario, {}, refused), cleanRun);
  }
  return cleanRun;
}

namespace {

using Json = nlohmann::ordered_json;

// What each display showed after the scripted events: its port, whether it
// had a signal and the picture's checksum.
Json Shown(const RunRecord& run) {
  Json shown = Json::array();
  // Two runs without scanout data both give an empty array and so compare equal.
  if (!run.probed.contains("scanout")) return shown;
  for (const Json& d : run.probed["scanout"]["displays"]) {
    Json entry{{"port", d["port"]}, {"signal", d.value("signal", false)}};
    if (d.contains("image")) entry["checksum"] = d["image"].value("checksum", "");
    shown.push_back(std::move(entry));
  }
  return shown;
}

}  // namespace

// Collects statuses, then faults, then picks the outcome; a fault outranks an error status, which
// outranks any comparison of the displays.
nlohmann::ordered_json sweepRunJson(uint64_t n, const RunRecord& run, const RunRecord& clean) {
  Json j{{"n", n}, {"phase", run.refusedPhase}};
  if (run.refusedPhase == "events" && run.refusedEvent < run.events.size())
    j["event"] = run.events[run.refusedEvent].description;
  bool error = false;
  Json statuses = Json::object();
  auto status = [&](const char* name, EFI_STATUS s) {
    statuses[name] = statusName(s);
    // EFI_NOT_STARTED is an error code too, but does not count as one here.
    error |= EFI_ERROR(s) && s != EFI_NOT_STARTED;
  };
  status("entry", run.entry);
  status("connect", run.connect);
  // Without console data this is a null value, for which contains returns false.
  const Json& console = run.probed.contains("console") ? run.probed["console"] : Json();
  if (console.contains("set_mode")) {
    statuses["set_mode"] = console["set_mode"]["status"];
    // The probe holds this status as a name, so it is compared as text.
    error |= console["set_mode"]["status"] != "EFI_SUCCESS" && console["set_mode"]["status"] != "EFI_NOT_STARTED";
  }
  status("disconnect", run.disconnect);
  status("unload", run.unload);
  if (run.unloadRetry != EFI_NOT_STARTED) status("unload_again", run.unloadRetry);
  j["statuses"] = std::move(statuses);

  Json faults = Json::array();
  // Zero means the run did not reach allocation n, so it tested nothing.
  if (run.refusedAllocations != 1)
    faults.push_back(std::to_string(run.refusedAllocations) + " allocations refused, not 1");
  if (run.pool.liveBlocks != 0) faults.push_back(std::to_string(run.pool.liveBlocks) + " pool blocks live after unload");
  for (int port : run.litAfterUnload) faults.push_back("display on port " + std::to_string(port) + " lit after unload");
  if (run.pool.freeErrors != 0) faults.push_back(std::to_string(run.pool.freeErrors) + " bad FreePool calls");
  for (const std::string& d : run.diagnostics) faults.push_back("diagnostic: " + d);
  // A Stop that failed leaves the controller bound; unload stops it again.
  if (run.disconnect == EFI_SUCCESS && run.probed.contains("scanout_after_stop"))
    for (const Json& d : run.probed["scanout_after_stop"]["displays"])
      if (d.value("signal", false)) faults.push_back("display on port " + d["port"].dump() + " lit after Stop");
  // A failed entry leaves no unload to demand, and a first unload that fails is accepted if the
  // retry succeeds.
  if (!EFI_ERROR(run.entry) && EFI_ERROR(run.unload) && run.unloadRetry != EFI_SUCCESS)
    faults.push_back("the driver could not be unloaded");
  const bool same = Shown(run) == Shown(clean);
  // With no faults or errors, the same ports, signals and checksums as the clean run mean
  // "recovered", and a difference means "degraded".
  j["outcome"] = !faults.empty() ? "fault" : error ? "error" : same ? "recovered" : "degraded";
  if (!same) j["shown_after_events"] = Shown(run);
  if (!faults.empty()) j["faults"] = std::move(faults);
  return j;
}

}  // namespace gopsim
