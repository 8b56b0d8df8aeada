// The scripted events of a scenario (section "events"): a list run in order
// between ConnectController and DisconnectController.
//   "events": [ { "advance_us": 1000000 }, { "check_hotplug": {} }, { "fail_allocation": 1 } ]
// "advance_us" lets virtual time pass (timers fire as it does);
// "check_hotplug" runs the hot-plug check (event_check_hotplug.h);
// "fail_allocation": N makes the firmware refuse the Nth pool allocation
// from now (1 = the next one) with EFI_OUT_OF_RESOURCES, as a firmware
// short of memory does;
// "set_mode", "disconnect_shown_child", "set_brightness", "aux_read" call
// the driver as a firmware consumer does (event_calls.h).
// Every event records the pool allocations refused while it ran; the
// report lists them with the event ("allocations_refused"), so a result the
// driver could not produce for want of memory is never shown as complete.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "tools/gopsim/console.h"
#include "tools/gopsim/run.h"

namespace gopsim {

struct ScriptedEvent {
  enum class Kind { Advance, CheckHotplug, FailAllocation, ConsumerCall } kind = Kind::Advance;
  uint64_t us = 0;
  uint64_t nth = 0;           // FailAllocation
  bool enableDetect = false;  // CheckHotplug
  // ConsumerCall (event_calls.h): the event's key, its arguments, and
  // whether the hot-plug timer comes due inside the call.
  std::string call;
  uint64_t argument = 0;  // mode or level
  uint32_t portCode = 0, address = 0, length = 0;
  bool tickInside = false;
};

// Throws sim::ScenarioError for an unknown event or field.
std::vector<ScriptedEvent> parseEvents(const nlohmann::json& section);

// Runs the events, recording what each did.
// `controller`: the controller's handle, for the events that call the driver;
// `screen`: what the displays show, looked at when a set_mode returned.
void runEvents(const std::vector<ScriptedEvent>& events, sim::Firmware& firmware, std::vector<EventRecord>& log,
               EFI_HANDLE controller = nullptr, const ScreenObserver& screen = {});

}  // namespace gopsim
