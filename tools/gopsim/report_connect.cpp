// Section "connect": the statuses of entry, connect, disconnect and unload,
// whether the driver claimed the controller, and where Start ended.
#include "driver/lifecycle_state.h"
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

namespace {
// A step without a case here reads "unknown"; the report still carries its number, so a new step
// stays recognizable until it gets a name.
const char* StartStepName(uint32_t step) {
  switch (step) {
    case kStartNotRun: return "not run";
    case kStartOpenPciIo: return "open PCI I/O";
    case kStartGetLocation: return "PCI location";
    case kStartEnableDecoding: return "enable decoding";
    case kStartOpenDevicePath: return "open device path";
    case kStartDetectVariant: return "platform variant detection";
    case kStartLocateAperture: return "register aperture location";
    case kStartRelaxedModeAndFirmwareReady: return "hardware mode and firmware-ready wait";
    case kStartLoadConfigTable: return "display configuration table";
    case kStartDisplayCoreBringUp: return "display core bring-up";
    case kStartDisplayUnavailable: return "display unavailable";
    case kStartConfigureDisplays: return "display configuration";
    case kStartChildren: return "child handles";
  }
  return "unknown";
}
}  // namespace

// When the entry point fails, runScenario skips everything from connect to unload, and those
// statuses keep their EFI_NOT_STARTED default. The two flags have different sources: claimed comes
// from the firmware's list of drivers on the controller, supported_accepted from the driver's own
// state, so they can differ.
Json reportConnect(const RunRecord& run) {
  Json j;
  j["entry"] = statusName(run.entry);
  j["connect"] = statusName(run.connect);
  j["disconnect"] = statusName(run.disconnect);
  j["unload"] = statusName(run.unload);
  j["supported_accepted"] = run.start.supportedAccepted;
  j["claimed_controller"] = run.start.claimed;
  j["start_ended"] = {{"step", run.start.lastStep},
                      {"name", StartStepName(run.start.lastStep)},
                      {"status", statusName(run.start.status)}};
  return j;
}

}  // namespace gopsim
