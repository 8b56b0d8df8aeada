// The scripted events of a scenario (section "events"): a list run in order
// between ConnectController and DisconnectController.
//   "events": [ { "advance_us": 1000000 }, { "check_hotplug": {} }, { "fail_allocation": 1 } ]
// "advance_us" lets virtual time pass (timers fire as it does);
// "check_hotplug" runs the hot-plug check (event_check_hotplug.h);
// "fail_allocation": N makes the firmware refuse the Nth pool allocation
// from now (1 = the next one) with EFI_OUT_OF_RESOURCES, as a firmware
// short of memory does.
// Every event records the pool allocations refused while it ran; the
// report lists them with the event ("allocations_refused"), so a result the
// driver could not produce for want of memory is never shown as complete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "tools/gopsim/run.h"

namespace gopsim {

struct ScriptedEvent {
  enum class Kind { Advance, CheckHotplug, FailAllocation } kind = Kind::Advance;
  uint64_t us = 0;
  uint64_t nth = 0;           // FailAllocation
  bool enableDetect = false;  // CheckHotplug
};

// Throws sim::ScenarioError for an unknown event or field.
std::vector<ScriptedEvent> parseEvents(const nlohmann::json& section);

// Runs the events, recording what each did.
void runEvents(const std::vector<ScriptedEvent>& events, sim::Firmware& firmware, std::vector<EventRecord>& log);

}  // namespace gopsim
