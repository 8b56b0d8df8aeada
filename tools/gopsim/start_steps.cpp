#include "tools/gopsim/start_steps.h"

#include "state/driver_state.h"

namespace gopsim {

StartStepWatch::StartStepWatch(sim::VirtualClock& clock) {
  state_->lastUs = clock.now();
  state_->step = gDriver.lifecycle.Start.LastStep;
  state_->status = gDriver.lifecycle.Start.Status;
  std::weak_ptr<State> weak = state_;
  clock.addListener([weak](uint64_t now) {
    std::shared_ptr<State> s = weak.lock();
    if (!s) return;
    const StartProgress& progress = gDriver.lifecycle.Start;
    if (progress.LastStep != s->step || progress.Status != s->status) {
      s->step = progress.LastStep;
      s->status = progress.Status;
      s->ends.push_back(StepEnd{s->step, s->status, s->lastUs});
    }
    s->lastUs = now;
  });
}

}  // namespace gopsim
