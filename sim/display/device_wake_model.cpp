#include "sim/display/device_wake_model.h"

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

DeviceWakeModel& DeviceWakeModel::attach(Machine& machine) {
  auto& model = static_cast<DeviceWakeModel&>(machine.addModel(
      "device_wake", std::make_unique<DeviceWakeModel>(machine.clock()), wake::kRequest, wake::kRequest + 4));
  machine.mapModel("device_wake", wake::kAckGen1, wake::kAckGen1 + 4);
  machine.mapModel("device_wake", wake::kAckGen5, wake::kAckGen5 + 4);
  machine.registerSection("device_wake",
                          [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return model;
}

void DeviceWakeModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "device_wake", {"ack_delay_us", "acknowledge"});
  if (s.contains("ack_delay_us")) ack_delay_us_ = scenarioUint(s["ack_delay_us"], "ack_delay_us", 1ULL << 40);
  if (s.contains("acknowledge")) acknowledge_ = scenarioBool(s["acknowledge"], "acknowledge");
}

void DeviceWakeModel::catchUp() {
  if (pending_ && clock_.now() >= pending_at_us_) {
    ack_ = request_;
    pending_ = false;
  }
}

uint16_t DeviceWakeModel::acknowledged() {
  catchUp();
  return ack_;
}

uint32_t DeviceWakeModel::read32(uint32_t offset) {
  if (offset == wake::kRequest) return request_;
  return acknowledged();
}

void DeviceWakeModel::write32(uint32_t offset, uint32_t value) {
  if (offset != wake::kRequest) return;  // the acknowledge registers are read-only
  catchUp();
  uint16_t select = uint16_t(value >> 16);
  request_ = uint16_t((request_ & ~select) | (value & select));
  if (acknowledge_) {
    pending_ = true;
    pending_at_us_ = clock_.now() + ack_delay_us_;
  }
}

}  // namespace sim
