/*
 * Switches power wells lazily: write32 only notes each changed request and its time, and settle()
 * later moves a well to the requested state once the delay has passed. Register reads, writes and
 * powered() all settle first, so the state they see matches the clock without a scheduled event.
 * Wells are created by the first register write and count as unrequested and unpowered until then.
 * attachAs hands a model to the machine and ties its scenario section to configure().
 */
#include "sim/display/aux_power_model.h"

#include <memory>
#include <string>

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

PowerWellsModel& PowerWellsModel::attachAs(Machine& machine, std::unique_ptr<PowerWellsModel> model) {
  // Name and address are copied out first, because the model pointer is moved away in the call
  // below and the name is needed again after it.
  const std::string name = model->section_;
  const uint32_t control = model->control_;
  auto& ref = static_cast<PowerWellsModel&>(machine.addModel(name, std::move(model), control, control + 4));
  machine.registerSection(name, [&ref](const nlohmann::json& s, const ScenarioContext&) { ref.configure(s); });
  return ref;
}

AuxPowerModel& AuxPowerModel::attach(Machine& machine) {
  return static_cast<AuxPowerModel&>(attachAs(machine, std::make_unique<AuxPowerModel>(machine.clock())));
}

PortPowerModel& PortPowerModel::attach(Machine& machine) {
  return static_cast<PortPowerModel&>(attachAs(machine, std::make_unique<PortPowerModel>(machine.clock())));
}

void PowerWellsModel::configure(const nlohmann::json& section) {
  if (!section.is_object()) throw ScenarioError(section_ + ": section must be an object");
  for (auto& [key, value] : section.items()) {
    if (key == "delay_us") {
      if (!value.is_number_unsigned()) throw ScenarioError(section_ + ".delay_us must be a non-negative integer");
      delay_us_ = value.get<uint64_t>();
    } else if (key == "never_on" || key == "once_only") {
      if (!value.is_array()) throw ScenarioError(section_ + "." + key + " must be an array of request bits");
      for (const auto& b : value) {
        // The range test comes before the shift, which would be undefined past 31. For the AUX
        // mask 0x02AAAAAA, bit 7 passes while 6 (a state bit) and 27 are rejected.
        if (!b.is_number_unsigned() || b.get<unsigned>() > 31 || !((request_bits_ >> b.get<unsigned>()) & 1))
          throw ScenarioError(section_ + "." + key + ": not a request bit of the register");
        (key == "never_on" ? never_on_ : once_only_).insert(b.get<unsigned>());
      }
    } else {
      throw ScenarioError(section_ + ": unknown key \"" + key + "\"");
    }
  }
}

void PowerWellsModel::settle() {
  const uint64_t now = clock_.now();
  for (auto& [bit, well] : wells_) {
    // With a delay of 20 and a request changed at 100, the well switches from 120 on. A request
    // taken back before then equals the old state again, so the well never switches.
    if (well.requested == well.powered || now < well.changed_us + delay_us_) continue;
    // Both scenario faults block only switching on; a powered well can still be switched off.
    if (well.requested && never_on_.count(bit)) continue;
    if (well.requested && once_only_.count(bit) && well.ons > 0) continue;
    well.powered = well.requested;
    if (well.powered) ++well.ons;
    clock_.timeline().wait("core", section_ + " well " + std::to_string(bit) + (well.powered ? " on" : " off"),
                           well.changed_us, well.changed_us + delay_us_);
  }
}

bool PowerWellsModel::powered(unsigned requestBit) {
  settle();
  auto it = wells_.find(requestBit);
  return it != wells_.end() && it->second.powered;
}

bool PowerWellsModel::requested(unsigned requestBit) const {
  auto it = wells_.find(requestBit);
  return it != wells_.end() && it->second.requested;
}

uint32_t PowerWellsModel::read32(uint32_t) {
  settle();
  uint32_t value = other_bits_;
  for (const auto& [bit, well] : wells_) {
    if (well.requested) value |= 1u << bit;
    if (well.powered) value |= 1u << (bit - 1);
  }
  return value;
}

void PowerWellsModel::write32(uint32_t, uint32_t value) {
  // Settling first completes a switch that was already due under the old request, before that
  // request is overwritten.
  settle();
  other_bits_ = value & ~(request_bits_ | (request_bits_ >> 1));  // state bits are read-only
  for (unsigned bit = 1; bit < 32; bit += 2) {
    if (!((request_bits_ >> bit) & 1)) continue;
    const bool request = (value >> bit) & 1;
    Well& well = wells_[bit];
    // Only a real change restarts the delay, so rewriting the same value does not postpone a
    // pending switch.
    if (well.requested != request) {
      well.requested = request;
      well.changed_us = clock_.now();
    }
  }
  for (auto& l : listeners_) l();
}

}  // namespace sim
