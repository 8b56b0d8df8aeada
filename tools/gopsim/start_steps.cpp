/*
 * Keeps a list of step ends by comparing the driver's progress record with the last copy at each
 * clock notification.
 */
#include "tools/gopsim/start_steps.h"

#include "tools/gopsim/driver_view.h"

namespace gopsim {

StartStepWatch::StartStepWatch(sim::VirtualClock& clock) {
  state_->lastUs = clock.now();
  state_->step = driver_view::Start().LastStep;
  state_->status = driver_view::Start().Status;
  std::weak_ptr<State> weak = state_;
  clock.addListener([weak](uint64_t now) {
    std::shared_ptr<State> s = weak.lock();
    if (!s) return;
    const StartProgress& progress = driver_view::Start();
    // A new status on the same step counts as an end too, so one step can appear twice.
    if (progress.LastStep != s->step || progress.Status != s->status) {
      s->step = progress.LastStep;
      s->status = progress.Status;
      s->ends.push_back(StepEnd{s->step, s->status, s->lastUs});
    }
    s->lastUs = now;
  });
}

}  // namespace gopsim
