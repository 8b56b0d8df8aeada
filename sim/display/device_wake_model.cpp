/*
 * Simulates a request and acknowledge handshake in virtual time. A write to the request register
 * updates the request bits and, depending on the configured mode, sets a deadline for the answer.
 * Nothing runs at the deadline itself: catchUp copies the request into the acknowledge state at
 * the next access that needs it. The verification control value is readable only while that state
 * shows the device awake.
 */
#include "sim/display/device_wake_model.h"

#include "sim/machine/machine.h"
#include "sim/machine/scenario_values.h"

namespace sim {

DeviceWakeModel& DeviceWakeModel::attach(Machine& machine) {
  auto& model = static_cast<DeviceWakeModel&>(machine.addModel(
      "device_wake", std::make_unique<DeviceWakeModel>(machine.clock()), wake::kRequest, wake::kRequest + 4));
  machine.mapModel("device_wake", wake::kAckGen1, wake::kAckGen1 + 4);
  machine.mapModel("device_wake", wake::kAckGen5, wake::kAckGen5 + 4);
  machine.mapModel("device_wake", wake::kVerificationControl, wake::kVerificationControl + 4);
  machine.registerSection("device_wake",
                          [&model](const nlohmann::json& s, const ScenarioContext&) { model.configure(s); });
  return model;
}

void DeviceWakeModel::configure(const nlohmann::json& s) {
  scenarioCheckKeys(s, "device_wake", {"ack_delay_us", "acknowledge", "verification_control"});
  if (s.contains("verification_control")) {
    verification_control_ = uint32_t(scenarioUint(s["verification_control"], "verification_control", 0xFFFFFFFFULL));
  }
  if (s.contains("ack_delay_us")) ack_delay_us_ = scenarioUint(s["ack_delay_us"], "ack_delay_us", 1ULL << 40);
  if (s.contains("acknowledge")) {
    const nlohmann::json& a = s["acknowledge"];
    if (a.is_string() && a.get<std::string>() == "assert_only") {
      acknowledge_ = Acknowledge::AssertOnly;
    } else if (a.is_boolean()) {
      acknowledge_ = a.get<bool>() ? Acknowledge::Always : Acknowledge::Never;
    } else {
      throw ScenarioError("acknowledge: expected true, false or \"assert_only\"");
    }
  }
}

void DeviceWakeModel::catchUp() {
  // The request cannot have changed since the deadline passed, because write32 calls this before
  // it modifies request_.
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
  if (offset == wake::kVerificationControl) return awake() ? verification_control_ : 0;
  // The remaining mapped offsets are the two acknowledge registers, which share one value.
  return acknowledged();
}

void DeviceWakeModel::write32(uint32_t offset, uint32_t value) {
  if (offset != wake::kRequest) return;  // acknowledge and verification control are read-only
  catchUp();
  uint16_t select = uint16_t(value >> 16);
  // With request 0x0010, writing 0x00010001 gives 0x0011, and writing 0x00010000 then clears bit 0
  // again. Bits not selected by the upper half keep their value.
  request_ = uint16_t((request_ & ~select) | (value & select));
  // In assert-only mode, going from 0x0011 to 0x0010 is still answered; a write that leaves no
  // request bits set starts no answer. A write that does start one while another is pending moves
  // the deadline back.
  if (acknowledge_ == Acknowledge::Always || (acknowledge_ == Acknowledge::AssertOnly && request_ != 0)) {
    pending_ = true;
    pending_at_us_ = clock_.now() + ack_delay_us_;
  }
}

}  // namespace sim
