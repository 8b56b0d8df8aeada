#include "sim/display/controller.h"

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

DisplayController::DisplayController(Machine& machine)
    : wake_(&DeviceWakeModel::attach(machine)), page_table_(&GraphicsPageTable::attach(machine)) {
  // The indicator is plain storage the platform presets.
  machine.registerSection("controller", [&machine](const nlohmann::json& s, const ScenarioContext&) {
    scenarioCheckKeys(s, "controller", {"relaxed_indicator"});
    if (s.contains("relaxed_indicator")) {
      machine.bus().poke(ctl::kRelaxedIndicator,
                         uint32_t(scenarioUint(s["relaxed_indicator"], "relaxed_indicator", 0xFFFFFFFF)));
    }
  });
}

}  // namespace sim
