// Section "connect": the statuses of entry, connect, disconnect and unload,
// whether the driver claimed the controller, and where Start ended.
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

Json reportConnect(const RunRecord& run) {
  Json j;
  j["entry"] = statusName(run.entry);
  j["connect"] = statusName(run.connect);
  j["disconnect"] = statusName(run.disconnect);
  j["unload"] = statusName(run.unload);
  j["supported_accepted"] = run.start.supportedAccepted;
  j["claimed_controller"] = run.start.claimed;
  j["start_ended"] = {{"step", run.start.lastStep},
                      {"name", startStepName(run.start.lastStep)},
                      {"status", statusName(run.start.status)}};
  return j;
}

}  // namespace gopsim
