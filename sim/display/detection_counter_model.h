// The free-running microsecond counter at 0x44070: a write loads the value
// written, and from then on a read gives that value plus the microseconds of
// virtual time since the write (saturating at 2^32 - 1). Display detection
// clears it and compares it with its retry period.
#pragma once
#include <cstdint>

#include "sim/common/virtual_clock.h"
#include "sim/display/register_bus.h"

namespace sim {

class Machine;

class DetectionCounterModel : public RegisterModel {
 public:
  static constexpr uint32_t kCounter = 0x44070;

  explicit DetectionCounterModel(VirtualClock& clock) : clock_(clock), loaded_at_(clock.now()) {}

  static DetectionCounterModel& attach(Machine& machine);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  unsigned writes() const { return writes_; }

 private:
  VirtualClock& clock_;
  uint64_t loaded_at_;
  uint32_t loaded_ = 0;
  unsigned writes_ = 0;
};

}  // namespace sim
