// The two banks of the display data buffer (0x45008 and 0x44FE8): bit 31
// requests power, bit 30 reports it some microseconds later. Other bits are
// storage. A bank can be made to stick in either state.
//
// Scenario section "data_buffer" (all optional):
//   { "on_delay_us": 4, "off_delay_us": 2,
//     "on_at_reset": [0, 1], "never_on": [1], "never_off": [1] }   // bank numbers
#pragma once
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "sim/display/register_bus.h"

namespace sim {

class DataBufferModel : public RegisterModel {
 public:
  static constexpr std::array<uint32_t, 2> kBank = {0x45008, 0x44FE8};
  static constexpr uint32_t kRequest = 1u << 31;
  static constexpr uint32_t kState = 1u << 30;

  explicit DataBufferModel(VirtualClock& clock) : clock_(clock) {}

  void configure(const nlohmann::json& section);
  void setOnAtReset(unsigned bank);
  void setNeverOn(unsigned bank) { banks_.at(bank).never_on = true; }
  void setNeverOff(unsigned bank) { banks_.at(bank).never_off = true; }

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  bool powered(unsigned bank);
  bool requested(unsigned bank) const { return banks_.at(bank).requested; }

 private:
  struct Bank {
    bool requested = false;
    bool powered = false;
    uint64_t changed_us = 0;
    bool never_on = false;
    bool never_off = false;
    uint32_t other = 0;
  };
  Bank& bankAt(uint32_t offset) { return banks_[offset == kBank[0] ? 0 : 1]; }
  void settle();

  VirtualClock& clock_;
  uint64_t on_delay_us_ = 4;
  uint64_t off_delay_us_ = 2;
  std::array<Bank, 2> banks_{};
};

}  // namespace sim
