// Probes "hardware_after_stop": every block of the controller still switched
// on once Stop returned ("after_stop"); run.cpp adds the same list after
// UnloadImage ("after_unload"). A driver that switched off what it lit leaves
// both empty.
#include "tools/gopsim/probes.h"

namespace gopsim {

nlohmann::ordered_json HardwareStillOn(sim::Machine& machine, sim::DisplayController& controller) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& block : controller.blocksOn(machine)) list.push_back(block);
  return list;
}

void probeHardwareAfterStop(ProbeContext& context, nlohmann::ordered_json& s) {
  s["after_stop"] = HardwareStillOn(context.machine, context.controller);
}

}  // namespace gopsim
