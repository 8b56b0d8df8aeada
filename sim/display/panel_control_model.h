// Panel control line registers that have no behaviour of their own beyond
// holding what was written (the lines' levels). Each write is kept so tests
// can check the sequence a panel saw.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/display/register_bus.h"

namespace sim {

class Machine;

class PanelControlModel : public RegisterModel {
 public:
  static constexpr uint32_t kLinesA = 0xC5014;
  static constexpr uint32_t kLinesB = 0xC5018;

  explicit PanelControlModel(VirtualClock& clock) : clock_(clock) {}

  static PanelControlModel& attach(Machine& machine);

  void mapOn(RegisterBus& bus) { bus.map(kLinesA, kLinesB + 4, this); }

  uint32_t read32(uint32_t offset) override { return offset == kLinesA ? a_ : offset == kLinesB ? b_ : 0; }
  void write32(uint32_t offset, uint32_t value) override;

  struct Write {
    uint64_t time_us;
    uint32_t offset;
    uint32_t value;
  };
  const std::vector<Write>& writes() const { return writes_; }

 private:
  VirtualClock& clock_;
  uint32_t a_ = 0, b_ = 0;
  std::vector<Write> writes_;
};

}  // namespace sim
