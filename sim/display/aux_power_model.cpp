#include "sim/display/aux_power_model.h"

#include <memory>
#include <string>

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

AuxPowerModel& AuxPowerModel::attach(Machine& machine) {
  auto& model = static_cast<AuxPowerModel&>(
      machine.addModel("aux_power", std::make_unique<AuxPowerModel>(machine.clock()), kControl, kControl + 4));
  machine.registerSection("aux_power",
                          [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return model;
}

void AuxPowerModel::configure(const nlohmann::json& section) {
  if (!section.is_object()) throw ScenarioError("aux_power: section must be an object");
  for (auto& [key, value] : section.items()) {
    if (key == "delay_us") {
      if (!value.is_number_unsigned()) throw ScenarioError("aux_power.delay_us must be a non-negative integer");
      delay_us_ = value.get<uint64_t>();
    } else if (key == "never_on") {
      if (!value.is_array()) throw ScenarioError("aux_power.never_on must be an array of request bits");
      for (const auto& b : value) {
        if (!b.is_number_unsigned() || b.get<unsigned>() > 31 || !((kRequestBits >> b.get<unsigned>()) & 1))
          throw ScenarioError("aux_power.never_on: not a request bit (1, 3, ..., 25)");
        never_on_.insert(b.get<unsigned>());
      }
    } else {
      throw ScenarioError("aux_power: unknown key \"" + key + "\"");
    }
  }
}

void AuxPowerModel::settle() {
  const uint64_t now = clock_.now();
  for (auto& [bit, well] : wells_) {
    if (well.requested == well.powered || now < well.changed_us + delay_us_) continue;
    if (well.requested && never_on_.count(bit)) continue;
    well.powered = well.requested;
  }
}

bool AuxPowerModel::powered(unsigned requestBit) {
  settle();
  auto it = wells_.find(requestBit);
  return it != wells_.end() && it->second.powered;
}

uint32_t AuxPowerModel::read32(uint32_t) {
  settle();
  uint32_t value = other_bits_;
  for (const auto& [bit, well] : wells_) {
    if (well.requested) value |= 1u << bit;
    if (well.powered) value |= 1u << (bit - 1);
  }
  return value;
}

void AuxPowerModel::write32(uint32_t, uint32_t value) {
  settle();
  other_bits_ = value & ~(kRequestBits | kStateBits);  // state bits are read-only
  for (unsigned bit = 1; bit < 32; bit += 2) {
    if (!((kRequestBits >> bit) & 1)) continue;
    const bool request = (value >> bit) & 1;
    Well& well = wells_[bit];
    if (well.requested != request) {
      well.requested = request;
      well.changed_us = clock_.now();
    }
  }
}

}  // namespace sim
