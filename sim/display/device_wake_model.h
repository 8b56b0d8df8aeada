// The device wake handshake. The request register is a masked register: the
// upper 16 bits of a write select which of the lower 16 bits it changes. The
// device acknowledges by mirroring the request's lower 16 bits into its
// acknowledge registers (one per controller generation; both follow here)
// a short virtual delay after each request.
//
// Scenario section "device_wake" (all optional):
//   { "ack_delay_us": 20, "acknowledge": true }
// "acknowledge": false makes the device never answer; "assert_only" answers
// a wake request but never its release.
#pragma once
#include <cstdint>

#include <nlohmann/json.hpp>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"

namespace sim {

class Machine;

namespace wake {
constexpr uint32_t kRequest = 0xA188;
constexpr uint32_t kAckGen1 = 0x130044;
constexpr uint32_t kAckGen5 = 0xDFC;
constexpr uint64_t kDefaultAckDelayUs = 20;
}  // namespace wake

class DeviceWakeModel : public RegisterModel {
 public:
  explicit DeviceWakeModel(VirtualClock& clock) : clock_(clock) {}

  // Adds the model to the machine's bus and registers its scenario section.
  static DeviceWakeModel& attach(Machine& machine);
  void configure(const nlohmann::json& section);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  uint16_t request() const { return request_; }
  uint16_t acknowledged();

 private:
  void catchUp();

  VirtualClock& clock_;
  uint64_t ack_delay_us_ = wake::kDefaultAckDelayUs;
  enum class Acknowledge { Always, Never, AssertOnly } acknowledge_ = Acknowledge::Always;
  uint16_t request_ = 0;
  uint16_t ack_ = 0;
  bool pending_ = false;
  uint64_t pending_at_us_ = 0;
};

}  // namespace sim
