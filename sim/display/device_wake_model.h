// The device wake handshake. The request register is a masked register: the
// upper 16 bits of a write select which of the lower 16 bits it changes. The
// device acknowledges by mirroring the request's lower 16 bits into its
// acknowledge registers (one per controller generation; both follow here)
// a short virtual delay after each request.
//
// Register 0x9120 (verification control; bit 2 makes a failed container
// verification fatal) sleeps with the device: it reads its value only while
// the device has acknowledged a wake request (bits 0 and 4), and 0 otherwise.
//
// Scenario section "device_wake" (all optional):
//   { "ack_delay_us": 20, "acknowledge": true, "verification_control": "0x4" }
// "acknowledge": false makes the device never answer; "assert_only" answers
// a wake request but never its release. "verification_control" is the value
// of register 0x9120 (default 0).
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
constexpr uint32_t kVerificationControl = 0x9120;
constexpr uint16_t kAwake = 0x0011;  // the request bits that keep the device awake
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
  bool awake() { return (acknowledged() & wake::kAwake) == wake::kAwake; }

 private:
  void catchUp();

  VirtualClock& clock_;
  uint64_t ack_delay_us_ = wake::kDefaultAckDelayUs;
  enum class Acknowledge { Always, Never, AssertOnly } acknowledge_ = Acknowledge::Always;
  uint32_t verification_control_ = 0;
  uint16_t request_ = 0;
  uint16_t ack_ = 0;
  bool pending_ = false;
  uint64_t pending_at_us_ = 0;
};

}  // namespace sim
