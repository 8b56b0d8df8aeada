// The scripted events of a scenario (section "events"): a list run in order
// between ConnectController and DisconnectController.
//   "events": [ { "advance_us": 1000000 }, { "check_hotplug": {} } ]
// "advance_us" lets virtual time pass (timers fire as it does);
// "check_hotplug" runs the hot-plug check (event_check_hotplug.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "tools/gopsim/run.h"

namespace gopsim {

struct ScriptedEvent {
  enum class Kind { Advance, CheckHotplug } kind = Kind::Advance;
  uint64_t us = 0;
  bool enableDetect = false;  // CheckHotplug
};

// Throws sim::ScenarioError for an unknown event or field.
std::vector<ScriptedEvent> parseEvents(const nlohmann::json& section);

// Runs the events, recording what each did.
void runEvents(const std::vector<ScriptedEvent>& events, sim::Firmware& firmware, std::vector<EventRecord>& log);

}  // namespace gopsim
