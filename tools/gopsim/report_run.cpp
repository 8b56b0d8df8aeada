// Small sections: the scenario, the scripted events, the register-access
// count, virtual time and the firmware's diagnostics.
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

Json reportScenario(const RunRecord& run) {
  return {{"file", run.scenario.string()}, {"name", run.scenarioName}};
}

Json reportEvents(const RunRecord& run) {
  // Starts as an array so that a run without events reports an empty list and not null.
  Json list = Json::array();
  for (const EventRecord& e : run.events) {
    Json entry{{"at_us", e.atUs}, {"event", e.description}};
    // Written only when nonzero, so the key's presence alone marks an event that was refused
    // memory.
    if (e.allocationsRefused != 0) entry["allocations_refused"] = e.allocationsRefused;
    // Events that made no call carry no status, since a default one would read like a result.
    if (e.call) {
      entry["status"] = statusName(e.status);
      entry["notifications_during_call"] = e.notifications;
      if (!e.firstFrame.is_null()) entry["first_frame"] = e.firstFrame;
    }
    list.push_back(entry);
  }
  return list;
}

Json reportRegisterAccesses(const RunRecord& run) { return run.registerAccesses; }

Json reportTime(const RunRecord& run) { return run.timeUs; }

Json reportDiagnostics(const RunRecord& run) { return run.diagnostics; }

}  // namespace gopsim
