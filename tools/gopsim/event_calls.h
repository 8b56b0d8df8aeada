// Scripted events in which a firmware consumer calls the driver, optionally
// with the hot-plug timer coming due inside the call (a timer interrupt can
// arrive at any moment of a call that waits):
//   { "set_mode": {"mode": 1} }                  GOP SetMode on the GOP found first
//   { "disconnect_shown_child": {} }             DisconnectController of the
//                                                controller for the child carrying the GOP
//   { "set_brightness": {"level": 40} }          the panel brightness protocol's SetBrightness
//   { "aux_read": {"port_code": 0, "address": 0, "length": 16} }
//                                                the controller's AUX access protocol's ReadDpcd
//   { "hold_gop": {} }, { "release_gop": {} }    a driver whose Stop refuses opens the GOP
//                                                BY_DRIVER (so it cannot be uninstalled) and closes it
// Each takes "tick_inside": true: the firmware first idles until one
// microsecond before the next armed timer is due, so that the first wait of
// the call that lasts a microsecond or more meets it. The log records the
// call's status and the notifications that ran from the call's start to its
// return (a tick the driver held off runs in its last RestoreTPL).
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/firmware/firmware.h"
#include "tools/gopsim/console.h"
#include "tools/gopsim/run.h"

namespace gopsim {

struct ScriptedEvent;

// Whether `key` names one of these events.
bool isConsumerCall(const std::string& key);
// Reads the event's argument into `event`; throws sim::ScenarioError.
void parseConsumerCall(const std::string& key, const nlohmann::json& argument, const std::string& what,
                       ScriptedEvent& event);
// `screen`: after a successful set_mode, each display's first frame is
// recorded with the call (EventRecord::firstFrame).
void runConsumerCall(const ScriptedEvent& event, sim::Firmware& firmware, EFI_HANDLE controller,
                     std::vector<EventRecord>& log, const ScreenObserver& screen = {});

}  // namespace gopsim
