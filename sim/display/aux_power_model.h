// The AUX power wells behind the AUX power control register. Each well has a
// request bit (odd bit n) and a state bit (bit n - 1): the state follows the
// request some microseconds after it changed. A scenario can make a well
// never report power.
//
// Scenario section "aux_power" (all optional):
//   { "delay_us": 20, "never_on": [7] }     // request bit numbers
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

class AuxPowerModel : public RegisterModel {
 public:
  static constexpr uint32_t kControl = 0x45444;
  // Request bits of the wells: 1, 3, ..., 25.
  static constexpr uint32_t kRequestBits = 0x02AAAAAA;
  static constexpr uint32_t kStateBits = kRequestBits >> 1;

  explicit AuxPowerModel(VirtualClock& clock) : clock_(clock) {}

  // Adds the model to the machine with its "aux_power" section.
  static AuxPowerModel& attach(Machine& machine);
  void mapOn(RegisterBus& bus) { bus.map(kControl, kControl + 4, this); }
  void configure(const nlohmann::json& section);

  void setDelay(uint64_t us) { delay_us_ = us; }
  void setNeverOn(unsigned requestBit) { never_on_.insert(requestBit); }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // Whether the well of `requestBit` is powered now.
  bool powered(unsigned requestBit);

 private:
  struct Well {
    bool requested = false;
    bool powered = false;
    uint64_t changed_us = 0;
  };
  void settle();

  VirtualClock& clock_;
  uint64_t delay_us_ = 20;
  std::set<unsigned> never_on_;
  std::map<unsigned, Well> wells_;  // by request bit
  uint32_t other_bits_ = 0;
};

}  // namespace sim
