// The transmitter lane drive of the port PHYs: per port 0..4 and lane 0..3 a
// register at 0x168300 + 0x1000 x port + 0x10 x lane with three 6-bit
// fields, drive level (bits 23..18), de-emphasis (15..10) and pre-shoot
// (7..2); the other bits are stored. The PHY sends the voltage swing and
// pre-emphasis whose field values the PHY's drive table lists; any other
// combination is no valid drive (the lane's eye is closed). At reset every
// lane drives swing 0 without pre-emphasis.
//
// Scenario section "port_phy" (optional):
//   { "drive": "registers" }  the lanes drive what these registers say
//                             (hardware whose drive software sets)
//   { "drive": "lane_set" }   the PHY applies the levels the source announces
//                             to the sink (DPCD 0x103..) by itself
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

class PortPhyModel : public RegisterModel {
 public:
  static constexpr uint32_t kPorts = 5;
  static constexpr uint32_t kLanes = 4;
  static constexpr uint32_t kBase = 0x168300;
  static constexpr uint32_t kPortStride = 0x1000;
  static constexpr uint32_t kLaneStride = 0x10;
  static constexpr uint32_t kDriveShift = 18, kDeEmphasisShift = 10, kPreShootShift = 2, kFieldBits = 0x3F;

  struct Drive {
    uint8_t swing = 0;
    uint8_t pre_emphasis = 0;
  };

  static PortPhyModel& attach(Machine& machine);

  uint32_t read32(uint32_t offset) override;
  void write32(uint32_t offset, uint32_t value) override;

  // Whether the lanes follow these registers (else the announced lane set).
  bool registerDriven() const { return register_driven_; }
  // The drive lane `lane` of `port` sends; nullopt for a combination
  // outside the PHY's table.
  std::optional<Drive> drive(uint32_t port, uint32_t lane) const;
  // Called after every write (the lane drive of a port may have changed).
  void addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

 private:
  std::array<std::array<uint32_t, kLanes>, kPorts> regs_ = resetValues();
  static std::array<std::array<uint32_t, kLanes>, kPorts> resetValues();
  bool register_driven_ = true;
  std::vector<std::function<void()>> listeners_;
};

}  // namespace sim
