// Probe "hotplug_ticks" (after the scripted events, from what the firmware
// observed): how many timer notifications ran, and each one that changed
// the controller's children, their GOP or connected a controller; what the
// checks after every notification found.
#include "tools/gopsim/probes.h"
#include "tools/gopsim/tick_log.h"

namespace gopsim {

void probeHotplugTicks(ProbeContext& context, nlohmann::ordered_json& section) {
  if (context.ticks == nullptr) return;
  section["timer_notifications"] = context.ticks->notifications();
  section["ticks"] = tickLogJson(context.ticks->ticks());
  section["checks"] = tickChecksJson(context.ticks->checks());
}

}  // namespace gopsim
