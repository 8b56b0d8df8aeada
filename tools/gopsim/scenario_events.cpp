/*
 * Turns the JSON list of scripted events into ScriptedEvent values and plays them in order against
 * the simulated firmware. Parsing throws on the first bad entry, so the run loop can switch on the
 * kind without checking fields again. Advances and allocation failures are handled right here; the
 * hot-plug check and the consumer calls leave parsing and running to their own functions, which
 * receive the same log to record in.
 */
#include "tools/gopsim/scenario_events.h"

#include "sim/machine/scenario_values.h"
#include "tools/gopsim/event_calls.h"
#include "tools/gopsim/event_check_hotplug.h"

namespace gopsim {

std::vector<ScriptedEvent> parseEvents(const nlohmann::json& section) {
  if (!section.is_array()) throw sim::ScenarioError("expected a list of events");
  std::vector<ScriptedEvent> events;
  for (size_t i = 0; i < section.size(); ++i) {
    const nlohmann::json& e = section[i];
    const std::string what = "event " + std::to_string(i);
    if (!e.is_object()) throw sim::ScenarioError(what + ": expected an object");
    sim::scenarioCheckKeys(e, what,
                           {"advance_us", "check_hotplug", "fail_allocation", "set_mode", "disconnect_shown_child",
                            "set_brightness", "aux_read", "hold_gop", "release_gop"});
    if (e.empty()) throw sim::ScenarioError(what + ": no action (advance_us, check_hotplug, fail_allocation)");
    // With the empty object already refused, this leaves exactly one key, which is what lets
    // e.begin() below stand for the whole event.
    if (e.size() != 1) throw sim::ScenarioError(what + ": one action per event");
    if (isConsumerCall(e.begin().key())) {
      ScriptedEvent event;
      event.kind = ScriptedEvent::Kind::ConsumerCall;
      parseConsumerCall(e.begin().key(), e.begin().value(), what + "." + e.begin().key(), event);
      events.push_back(event);
      continue;
    }
    if (e.contains("fail_allocation")) {
      ScriptedEvent event;
      event.kind = ScriptedEvent::Kind::FailAllocation;
      event.nth = sim::scenarioUint(e["fail_allocation"], what + ".fail_allocation");
      if (event.nth == 0) throw sim::ScenarioError(what + ".fail_allocation: 1 or more (1 = the next allocation)");
      events.push_back(event);
      continue;
    }
    if (e.contains("check_hotplug")) {
      ScriptedEvent event;
      event.kind = ScriptedEvent::Kind::CheckHotplug;
      parseCheckHotplug(e["check_hotplug"], what + ".check_hotplug", event);
      events.push_back(event);
      continue;
    }
    // Reached only when no other action matched, so advance_us is the key left. The kind keeps its
    // default, Advance.
    ScriptedEvent advance;
    advance.us = sim::scenarioUint(e["advance_us"], what + ".advance_us", sim::kMaxScenarioTimeUs);
    events.push_back(advance);
  }
  return events;
}

void runEvents(const std::vector<ScriptedEvent>& events, sim::Firmware& firmware, std::vector<EventRecord>& log,
               EFI_HANDLE controller, const ScreenObserver& screen) {
  for (const ScriptedEvent& e : events) {
    const size_t first = log.size();
    // The firmware's counter covers the whole run, so an event's own share is a difference: 3
    // before and 5 after means 2 refused while it ran.
    const uint64_t refusedBefore = firmware.poolStatistics().failedAllocations;
    switch (e.kind) {
      case ScriptedEvent::Kind::Advance:
        // Logged before advancing, so the record carries the time the event began rather than the
        // time it ended.
        log.push_back(EventRecord{"advance " + std::to_string(e.us) + " us", firmware.clock().now()});
        firmware.advance(e.us);
        break;
      case ScriptedEvent::Kind::CheckHotplug:
        runCheckHotplug(e, firmware, log);
        break;
      case ScriptedEvent::Kind::ConsumerCall:
        runConsumerCall(e, firmware, controller, log, screen);
        break;
      case ScriptedEvent::Kind::FailAllocation:
        log.push_back(EventRecord{"fail_allocation: the pool refuses allocation " + std::to_string(e.nth) + " from now",
                                  firmware.clock().now()});
        // This only arms the refusal. It is counted against whichever later event makes the nth
        // allocation, not against this one.
        firmware.failAllocation(e.nth);
        break;
    }
    const uint64_t refused = firmware.poolStatistics().failedAllocations - refusedBefore;
    // The refusals go on the last record the event added. The size check keeps them off an earlier
    // event's record when this one logged nothing.
    if (refused != 0 && log.size() > first) {
      EventRecord& record = log.back();
      record.allocationsRefused = refused;
      record.description += "; " + std::to_string(refused) + " pool allocation" + (refused == 1 ? "" : "s") +
                            " refused while it ran (EFI_OUT_OF_RESOURCES)";
    }
  }
}

}  // namespace gopsim
