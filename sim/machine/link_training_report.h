// What each DisplayPort and eDP sink of a machine saw of its link trainings,
// as JSON: per display every training it took part in (symbol clock, lanes,
// handshake or fast, equalization pattern, outcome, lane-set writes, the
// drive each lane arrived with at the end, time) and the link it is trained
// at now (null when none). gopsim's "links/training" and the remote device's
// report use it.
#pragma once
#include <nlohmann/json.hpp>

namespace sim {

class DisplayHookup;

nlohmann::ordered_json linkTrainingReport(const DisplayHookup& displays);

}  // namespace sim
