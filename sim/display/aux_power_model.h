// Power wells behind a power control register: each well has a request bit
// (odd bit n) and a state bit (bit n - 1); the state follows the request some
// microseconds after it changed. A scenario can make a well never report
// power. Two such registers exist:
//   AUX power control 0x45444: the AUX channels' wells, request bits
//     1, 3, ..., 25 (section "aux_power")
//   port power control 0x45454: the ports' wells, request bits 1, 3, ..., 15
//     (section "port_power")
//
// Scenario sections "aux_power" and "port_power" (all optional):
//   { "delay_us": 20, "never_on": [7],      // request bit numbers
//     "once_only": [3] }                    // comes on once, never again (a
//                                           // supply that fails after its
//                                           // first power cycle)
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

class PowerWellsModel : public RegisterModel {
 public:
  PowerWellsModel(VirtualClock& clock, uint32_t control, uint32_t requestBits, std::string section,
                  uint64_t delayUs)
      : clock_(clock), control_(control), request_bits_(requestBits), section_(std::move(section)),
        delay_us_(delayUs) {}

  void mapOn(RegisterBus& bus) { bus.map(control_, control_ + 4, this); }
  void configure(const nlohmann::json& section);

  void setDelay(uint64_t us) { delay_us_ = us; }
  void setNeverOn(unsigned requestBit) { never_on_.insert(requestBit); }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // Whether the well of `requestBit` is powered now.
  bool powered(unsigned requestBit);
  bool requested(unsigned requestBit) const;
  // Called after every write of the control register (a block fed by a
  // well checks that it was not switched off under it).
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 protected:
  // Adds `model` to the machine under its section name with that section.
  static PowerWellsModel& attachAs(Machine& machine, std::unique_ptr<PowerWellsModel> model);

 private:
  struct Well {
    bool requested = false;
    bool powered = false;
    uint64_t changed_us = 0;
    uint32_t ons = 0;
  };
  void settle();

  VirtualClock& clock_;
  uint32_t control_;
  uint32_t request_bits_;
  std::string section_;
  uint64_t delay_us_;
  std::set<unsigned> never_on_;
  std::set<unsigned> once_only_;
  std::map<unsigned, Well> wells_;  // by request bit
  uint32_t other_bits_ = 0;
  std::vector<std::function<void()>> listeners_;
};

class AuxPowerModel : public PowerWellsModel {
 public:
  static constexpr uint32_t kControl = 0x45444;
  // Request bits of the wells: 1, 3, ..., 25.
  static constexpr uint32_t kRequestBits = 0x02AAAAAA;
  static constexpr uint32_t kStateBits = kRequestBits >> 1;

  explicit AuxPowerModel(VirtualClock& clock) : PowerWellsModel(clock, kControl, kRequestBits, "aux_power", 20) {}
  // Adds the model to the machine with its "aux_power" section.
  static AuxPowerModel& attach(Machine& machine);
};

// The ports' power wells; the request bit of port n (0..7) is 1, 3, 5, 15,
// 7, 9, 11, 13 (port 3 sits in the eighth slot, port 4 in the fourth).
class PortPowerModel : public PowerWellsModel {
 public:
  static constexpr uint32_t kControl = 0x45454;
  static constexpr uint32_t kRequestBits = 0x0000AAAA;
  static constexpr unsigned kPortRequestBit[8] = {1, 3, 5, 15, 7, 9, 11, 13};

  explicit PortPowerModel(VirtualClock& clock) : PowerWellsModel(clock, kControl, kRequestBits, "port_power", 10) {}
  static PortPowerModel& attach(Machine& machine);
};

}  // namespace sim
