// Section "driver": what the driver says about itself through Component Name 2
// and DriverVersionNameProtocol, and its binding version.
#include "tools/gopsim/report.h"
#include "tools/gopsim/status_names.h"

namespace gopsim {

Json reportDriver(const RunRecord& run) {
  const DriverSnapshot& d = run.driver;
  auto named = [](EFI_STATUS status, const std::string& text) {
    return EFI_ERROR(status) || status == EFI_NOT_STARTED ? Json(statusName(status)) : Json(text);
  };
  Json j;
  j["name"] = named(d.nameStatus, d.name);
  j["version"] = named(d.versionStatus, d.version);
  j["controller_name"] = named(d.controllerNameStatus, d.controllerName);
  j["binding_version"] = d.bindingFound ? Json(hex(d.bindingVersion, 8)) : Json("(no binding)");
  return j;
}

}  // namespace gopsim
