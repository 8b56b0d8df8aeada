/*
 * Simulates a counter without ticking it: a write stores a value and a time, and a read adds the
 * virtual time elapsed since.
 */
#include "sim/display/detection_counter_model.h"

#include <memory>

#include "sim/machine/machine.h"

namespace sim {

DetectionCounterModel& DetectionCounterModel::attach(Machine& machine) {
  return static_cast<DetectionCounterModel&>(machine.addModel(
      "detection_counter", std::make_unique<DetectionCounterModel>(machine.clock()), kCounter, kCounter + 4));
}

uint32_t DetectionCounterModel::read32(uint32_t offset) {
  if (offset != kCounter) return 0;
  // The sum is 64-bit so that overflow shows: 0xFFFFFFF0 loaded 32 us ago reads as 0xFFFFFFFF
  // instead of wrapping.
  const uint64_t value = uint64_t(loaded_) + (clock_.now() - loaded_at_);
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(value);
}

void DetectionCounterModel::write32(uint32_t offset, uint32_t value) {
  if (offset != kCounter) return;
  loaded_ = value;
  loaded_at_ = clock_.now();
  ++writes_;
}

}  // namespace sim
