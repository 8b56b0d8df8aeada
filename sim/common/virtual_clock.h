// The simulated machine's clock in microseconds. Only Stall (and explicit
// scenario steps) advance it; every model reads it to decide what the
// hardware has done by now, and notes the waits it imposes in the clock's
// timeline.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/common/timeline.h"

namespace sim {

class VirtualClock {
 public:
  uint64_t now() const { return now_us_; }
  // Advances time; listeners run after the clock moved (the firmware uses
  // this to fire timer events).
  void advance(uint64_t us) {
    now_us_ += us;
    for (auto& l : listeners_) l(now_us_);
  }
  void addListener(std::function<void(uint64_t)> listener) { listeners_.push_back(std::move(listener)); }
  Timeline& timeline() { return timeline_; }

 private:
  uint64_t now_us_ = 0;
  std::vector<std::function<void(uint64_t)>> listeners_;
  Timeline timeline_;
};

}  // namespace sim
