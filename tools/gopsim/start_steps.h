// When Start's steps ended, as the firmware can see it: the driver keeps the
// last step it ran in its progress record, and the firmware looks at that
// record each time it serves a Stall (every move of the virtual clock). A
// change seen at a Stall happened at the time the previous Stall ended, since
// nothing else moves the clock; steps that take no virtual time end together.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/common/virtual_clock.h"
#include "uefi/uefi.h"

namespace gopsim {

struct StepEnd {
  uint32_t step = 0;
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t atUs = 0;
};

class StartStepWatch {
 public:
  explicit StartStepWatch(sim::VirtualClock& clock);
  // Every change of the last step seen so far, in time order.
  const std::vector<StepEnd>& ends() const { return state_->ends; }

 private:
  struct State {
    uint64_t lastUs = 0;
    uint32_t step = 0;
    EFI_STATUS status = EFI_SUCCESS;
    std::vector<StepEnd> ends;
  };
  // The clock outlives the watch; its listener checks this first.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace gopsim
