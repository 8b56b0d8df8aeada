// Scripted event "check_hotplug": what the once-per-second hot-plug poll
// does, with the driver's own functions.
//   { "check_hotplug": {} }                       CheckHotPlugEvent
//   { "check_hotplug": {"enable_detect": true} }  first EnableHotPlugDetect
//       on every configured external output (as detection does for ports
//       firmware had not enabled), then CheckHotPlugEvent
// The event log records the status and how many register and port accesses
// CheckHotPlugEvent made.
#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "tools/gopsim/run.h"

namespace gopsim {

struct ScriptedEvent;

// Reads the event's argument into `event`; throws sim::ScenarioError.
void parseCheckHotplug(const nlohmann::json& argument, const std::string& what, ScriptedEvent& event);
void runCheckHotplug(const ScriptedEvent& event, sim::Firmware& firmware, std::vector<EventRecord>& log);

}  // namespace gopsim
