#include "tools/gopsim/scenario_events.h"

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/event_check_hotplug.h"

namespace gopsim {

std::vector<ScriptedEvent> parseEvents(const nlohmann::json& section) {
  if (!section.is_array()) throw sim::ScenarioError("expected a list of events");
  std::vector<ScriptedEvent> events;
  for (size_t i = 0; i < section.size(); ++i) {
    const nlohmann::json& e = section[i];
    const std::string what = "event " + std::to_string(i);
    if (!e.is_object()) throw sim::ScenarioError(what + ": expected an object");
    sim::scenarioCheckKeys(e, what, {"advance_us", "check_hotplug"});
    if (e.contains("check_hotplug")) {
      if (e.contains("advance_us")) throw sim::ScenarioError(what + ": one action per event");
      ScriptedEvent event{ScriptedEvent::Kind::CheckHotplug};
      parseCheckHotplug(e["check_hotplug"], what + ".check_hotplug", event);
      events.push_back(event);
      continue;
    }
    if (!e.contains("advance_us")) throw sim::ScenarioError(what + ": no action (advance_us, check_hotplug)");
    events.push_back(ScriptedEvent{ScriptedEvent::Kind::Advance, sim::scenarioUint(e["advance_us"], what + ".advance_us")});
  }
  return events;
}

void runEvents(const std::vector<ScriptedEvent>& events, sim::Firmware& firmware, std::vector<EventRecord>& log) {
  for (const ScriptedEvent& e : events) {
    switch (e.kind) {
      case ScriptedEvent::Kind::Advance:
        log.push_back(EventRecord{"advance " + std::to_string(e.us) + " us", firmware.clock().now()});
        firmware.advance(e.us);
        break;
      case ScriptedEvent::Kind::CheckHotplug:
        runCheckHotplug(e, firmware, log);
        break;
    }
  }
}

}  // namespace gopsim
