/*
 * Stores the two panel line registers and logs each accepted write with its virtual time; a write
 * to another offset is dropped without a log entry.
 */
#include "sim/display/panel_control_model.h"

#include <memory>

#include "sim/machine/machine.h"

namespace sim {

PanelControlModel& PanelControlModel::attach(Machine& machine) {
  return static_cast<PanelControlModel&>(machine.addModel(
      "panel_control", std::make_unique<PanelControlModel>(machine.clock()), kLinesA, kLinesB + 4));
}

void PanelControlModel::write32(uint32_t offset, uint32_t value) {
  if (offset == kLinesA) a_ = value;
  else if (offset == kLinesB) b_ = value;
  else return;
  writes_.push_back({clock_.now(), offset, value});
}

}  // namespace sim
